# Compiled-in data. Each call makes a static library <target> that defines
#   std::span<const std::uint8_t> kiv_data::<SYMBOL>();
# A consumer declares that function; a program links the real blob, while a test
# binary may link a damaged one made with kiv_embed_raw under the same symbol.

# kiv_embed_json(<target> FILE <file.json> SYMBOL <name>): checked to parse, gzipped.
function(kiv_embed_json target)
  cmake_parse_arguments(ARG "" "FILE;SYMBOL" "" ${ARGN})
  _kiv_embed(${target} json ${ARG_FILE} ${ARG_SYMBOL})
endfunction()

# kiv_embed_raw(<target> FILE <file> SYMBOL <name>): the bytes as they are.
function(kiv_embed_raw target)
  cmake_parse_arguments(ARG "" "FILE;SYMBOL" "" ${ARGN})
  _kiv_embed(${target} raw ${ARG_FILE} ${ARG_SYMBOL})
endfunction()

function(_kiv_embed target mode file symbol)
  get_filename_component(abs ${file} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${target}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/embedded
    COMMAND kiv-embed-data ${mode} ${abs} ${out} ${symbol}
    DEPENDS kiv-embed-data ${abs}
    COMMENT "Embedding ${file}"
    VERBATIM)
  # Object library: linked whole, so link order against its consumers never matters.
  add_library(${target} OBJECT ${out})
endfunction()
