-- A headless Neovim as an editor starts kiv-ls: GBK files read by 'fileencodings', the
-- server started by the built-in client, the first non-empty diagnostics of the opened file
-- written to $KIV_OUT as JSON, then quit.
vim.opt.fileencodings = 'ucs-bom,utf-8,gbk'
vim.opt.swapfile = false

local out = os.getenv('KIV_OUT')

local function finish(value)
  local f = io.open(out, 'w')
  f:write(vim.fn.json_encode(value))
  f:close()
  vim.cmd('qa!')
end

vim.defer_fn(function()
  finish({ error = 'no diagnostics in time' })
end, tonumber(os.getenv('KIV_WAIT_MS') or '120000'))

vim.api.nvim_create_autocmd('VimEnter', {
  callback = function()
    local buf = vim.api.nvim_get_current_buf()
    local uri = vim.uri_from_bufnr(buf)
    local client = vim.lsp.start_client({
      cmd = { os.getenv('KIV_LS') },
      root_dir = os.getenv('KIV_ROOT'),
      handlers = {
        ['textDocument/publishDiagnostics'] = function(err, result, ctx, config)
          vim.lsp.diagnostic.on_publish_diagnostics(err, result, ctx, config)
          if result.uri == uri and #result.diagnostics > 0 then
            finish({
              fileencoding = vim.bo[buf].fileencoding,
              line = vim.api.nvim_buf_get_lines(buf, 0, 1, false)[1],
              diagnostics = result.diagnostics,
            })
          end
        end,
      },
    })
    vim.lsp.buf_attach_client(buf, client)
  end,
})
