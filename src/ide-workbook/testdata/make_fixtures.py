#!/usr/bin/python3
"""Makes the workbook fixtures of this folder. Run once with Debian's python3 (python3-openpyxl,
python3-xlwt); the outputs are committed and this script is never part of the product.

  types.xlsx     openpyxl: shared strings, numbers, booleans, a date style, absolute part targets
  handmade.xlsx  written by hand: inline strings, t="e"/"str"/"d"/"b", rows and cells without r,
                 rich and phonetic runs, _xHHHH_ escapes, relative targets, an x: prefix
  types.xls      xlwt (BIFF8): Latin-1 and UTF-16 strings, an SST split by CONTINUE, RK, dates
  gbk.xls        hand-made BIFF5 with code page 936 (GBK), FORMULA + STRING, MULRK, BOOLERR
  mini.xls       the same stream kept in the compound file's mini stream
  types.xlsb     hand-made records: full and short cells, shared strings, a date style
  types.ods      hand-made content.xml: repeated rows and columns, value types, covered cells
"""
import datetime
import io
import struct
import zipfile

import openpyxl
import xlwt

# ---------------------------------------------------------------- xlsx (openpyxl)

def make_types_xlsx():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "数据"
    ws["A1"] = "///key"
    ws["B1"] = "id"
    ws["C1"] = 7
    ws["D1"] = 2.5
    ws["E1"] = True
    ws["F1"] = datetime.datetime(2024, 1, 30, 12, 0)
    ws["F1"].number_format = "yyyy-mm-dd hh:mm"
    ws["A3"] = " 物品\u3000"
    ws["B3"] = -0.000001
    ws["C3"] = "=1+1"  # openpyxl keeps no cached result: an empty cell
    far = wb.create_sheet("Far")
    far["XFD1048576"] = 1
    far["B2"] = "x"
    wb.create_sheet("Empty")
    wb.save("types.xlsx")

# ---------------------------------------------------------------- xlsx (by hand)

NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
NS_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
REL_BASE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def relationships(*rels):
    """A relationships part from (type, target) pairs, numbered rId1, rId2, ..."""
    lines = "".join(f'<Relationship Id="rId{i + 1}" Type="{REL_BASE}/{t}" Target="{target}"/>\n'
                    for i, (t, target) in enumerate(rels))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">\n'
            + lines + "</Relationships>")


def package(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts:
            if isinstance(data, str):
                data = data.encode("utf-8")
            z.writestr(name, data, zipfile.ZIP_STORED if name == "mimetype" else zipfile.ZIP_DEFLATED)


def make_handmade_xlsx():
    root_rels = relationships(("officeDocument", "xl/workbook.xml"))
    workbook = f"""<?xml version="1.0" encoding="UTF-8"?>
<workbook xmlns="{NS_MAIN}" xmlns:r="{NS_REL}">
<sheets><sheet name="Main" sheetId="1" r:id="rId1"/><sheet name="Prefixed" sheetId="2" r:id="rId2"/></sheets>
</workbook>"""
    workbook_rels = relationships(("worksheet", "worksheets/sheet1.xml"),
                                  ("worksheet", "./worksheets/../worksheets/sheet2.xml"),
                                  ("sharedStrings", "sharedStrings.xml"), ("styles", "styles.xml"))
    shared = f"""<?xml version="1.0" encoding="UTF-8"?>
<sst xmlns="{NS_MAIN}" count="3" uniqueCount="3">
<si><t>plain</t></si>
<si><r><t>ri</t></r><r><rPr><b/></rPr><t xml:space="preserve">ch </t></r><rPh sb="0" eb="1"><t>フリ</t></rPh></si>
<si><t>a_x000D_b_x005F_x0041_</t></si>
</sst>"""
    styles = f"""<?xml version="1.0" encoding="UTF-8"?>
<styleSheet xmlns="{NS_MAIN}">
<numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy/mm/dd"/><numFmt numFmtId="165" formatCode="0.00&quot;d&quot;"/></numFmts>
<cellStyleXfs count="1"><xf numFmtId="14"/></cellStyleXfs>
<cellXfs count="4"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="14"/></cellXfs>
</styleSheet>"""
    sheet1 = f"""<?xml version="1.0" encoding="UTF-8"?>
<worksheet xmlns="{NS_MAIN}"><dimension ref="A1:Z1000"/><sheetData>
<row r="2"><c r="B2" t="s"><v>0</v></c><c t="s"><v>1</v></c><c t="s"><v>2</v></c></row>
<row><c r="A3" t="inlineStr"><is><t>inline</t></is></c><c t="inlineStr"><is><r><t>in</t></r><r><t>_x0031_</t></r></is></c></row>
<row r="4"><c r="A4" t="e"><v>#DIV/0!</v></c><c r="B4" t="e"><v>#N/A</v></c><c r="C4" t="e"><v>#GETTING_DATA</v></c><c r="D4" t="e"><f>1/0</f><v>#REF!</v></c></row>
<row r="5"><c r="A5" t="str"><f>"a"&amp;"b"</f><v>ab</v></c><c r="B5" t="d"><v>2024-01-30T12:00:00</v></c><c r="C5" t="b"><v>1</v></c><c r="D5" t="b"><v>0</v></c></row>
<row r="6"><c r="A6" s="1"><v>45321.5</v></c><c r="B6" s="2"><v>3</v></c><c r="C6" s="3"><v>1</v></c><c r="D6"><v>1.5E3</v></c><c r="E6" s="1"/></row>
</sheetData></worksheet>"""
    sheet2 = f"""<?xml version="1.0" encoding="UTF-8"?>
<x:worksheet xmlns:x="{NS_MAIN}"><x:sheetData>
<x:row r="1"><x:c r="C1"><x:v>-2</x:v></x:c></x:row>
</x:sheetData></x:worksheet>"""
    package("handmade.xlsx", [
        ("[Content_Types].xml", """<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>"""),
        ("_rels/.rels", root_rels),
        ("xl/workbook.xml", workbook),
        ("xl/_rels/workbook.xml.rels", workbook_rels),
        ("xl/sharedStrings.xml", shared),
        ("xl/styles.xml", styles),
        ("xl/worksheets/sheet1.xml", sheet1),
        ("xl/worksheets/sheet2.xml", sheet2),
    ])

# ---------------------------------------------------------------- xls BIFF8 (xlwt)

LONG = "长" * 5000  # 10,000 bytes as UTF-16: the shared string table continues past one record


def make_types_xls():
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("道具")
    ws.write(0, 0, "///key")
    ws.write(0, 1, "id")
    ws.write(0, 2, "café")
    ws.write(1, 0, 1001)
    ws.write(1, 1, 2.5)
    ws.write(1, 2, True)
    ws.write(2, 0, datetime.datetime(2024, 1, 30), xlwt.easyxf(num_format_str="YYYY-MM-DD"))
    ws.write(2, 1, "物品")
    ws.write(2, 2, LONG)
    ws.row(3).set_cell_error(0, 0x2A)  # #N/A
    ws.write(3, 1, -7)
    ws.write(3, 2, LONG + "尾")
    far = wb.add_sheet("Far")
    far.write(65535, 255, "end")
    wb.add_sheet("Empty")
    wb.save("types.xls")

# ---------------------------------------------------------------- xls BIFF5 (by hand)

def rec(rtype, data=b""):
    return struct.pack("<HH", rtype, len(data)) + data


def gbk(text):
    return text.encode("gbk")


def biff5_stream():
    date_fmt = b"yyyy-mm-dd"
    xf = lambda ifmt: rec(0x00E0, struct.pack("<HH", 0, ifmt) + b"\0" * 12)

    def globals_(sheet_offset):
        return (rec(0x0809, struct.pack("<HHHH", 0x0500, 0x0005, 0, 0)) +
                rec(0x0042, struct.pack("<H", 936)) +
                rec(0x041E, struct.pack("<HB", 164, len(date_fmt)) + date_fmt) +
                xf(0) + xf(164) +
                rec(0x0085, struct.pack("<IBBB", sheet_offset, 0, 0, len(gbk("道具"))) + gbk("道具")) +
                rec(0x000A))

    def label(row, col, text):
        b = gbk(text)
        return rec(0x0204, struct.pack("<HHHH", row, col, 0, len(b)) + b)

    def rk(row, col, value, x100=False):
        return rec(0x027E, struct.pack("<HHHI", row, col, 0, (value << 2) | 2 | int(x100)))

    def formula(row, col, result):
        return rec(0x0006, struct.pack("<HHH", row, col, 0) + result + struct.pack("<HIH", 0, 0, 0))

    sheet = (rec(0x0809, struct.pack("<HHHH", 0x0500, 0x0010, 0, 0)) +
             rec(0x0000, struct.pack("<HHHHH", 0, 65535, 0, 255, 0)) +  # DIMENSIONS claims far too much
             label(0, 0, "物品名称") + label(0, 1, "道具ID") +
             rk(1, 0, 1001) + rk(1, 1, 250, x100=True) +
             rec(0x00BD, struct.pack("<HH", 2, 0) + b"".join(struct.pack("<HI", 0, (v << 2) | 2) for v in (1, 2, 3)) + struct.pack("<H", 2)) +
             rec(0x0203, struct.pack("<HHHd", 3, 0, 1, 45321.0)) +
             rec(0x0203, struct.pack("<HHHd", 3, 1, 0, 0.1)) +
             formula(4, 0, bytes([0, 0, 0, 0, 0, 0, 0xFF, 0xFF])) +
             rec(0x0207, struct.pack("<H", len(gbk("公式结果"))) + gbk("公式结果")) +
             formula(4, 1, bytes([1, 0, 1, 0, 0, 0, 0xFF, 0xFF])) +
             formula(4, 2, bytes([2, 0, 0x07, 0, 0, 0, 0xFF, 0xFF])) +
             rec(0x0205, struct.pack("<HHHBB", 5, 0, 0, 0x2B, 1)) +
             rec(0x0205, struct.pack("<HHHBB", 5, 1, 0, 0, 0)) +
             formula(5, 2, struct.pack("<d", 3.5)) +
             rec(0x000A))
    offset = len(globals_(0))
    return globals_(offset) + sheet


def cfb(name, stream):
    """A version 3 compound file holding one stream; under 4096 bytes it goes to the mini stream."""
    ss = 512
    end, free, fatsect = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD
    fat = [fatsect, end]  # sector 0: FAT, sector 1: directory
    mini = len(stream) < 4096
    sectors = []

    def chain(count):
        start = len(fat)
        for i in range(count):
            fat.append(start + i + 1 if i + 1 < count else end)
        return start

    if mini:
        minifat_start = chain(1)
        nmini = (len(stream) + 63) // 64
        minifat = [i + 1 if i + 1 < nmini else end for i in range(nmini)]
        minifat += [free] * (128 - len(minifat))
        container = stream + b"\0" * (nmini * 64 - len(stream))
        root_start = chain((len(container) + ss - 1) // ss)
        root_size = len(container)
        stream_start, minifat_sectors = 0, 1
        sectors.append(struct.pack("<128I", *minifat))
        sectors.append(container)
    else:
        minifat_start, minifat_sectors = end, 0
        stream_start = chain((len(stream) + ss - 1) // ss)
        root_start, root_size = end, 0
        sectors.append(stream)
    fat += [free] * (128 - len(fat))

    def entry(ename, etype, child, start, size):
        n = ename.encode("utf-16-le") + b"\0\0"
        return (n.ljust(64, b"\0") + struct.pack("<HBB", len(n), etype, 1) +
                struct.pack("<III", free, free, child) + b"\0" * 16 + struct.pack("<I", 0) +
                b"\0" * 16 + struct.pack("<IQ", start, size))

    directory = (entry("Root Entry", 5, 1, root_start, root_size) + entry(name, 2, free, stream_start, len(stream)) +
                 b"\0" * 128 * 2)
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16 +
              struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 6 +
              struct.pack("<IIIIIIIII", 0, 1, 1, 0, 4096, minifat_start, minifat_sectors, end, 0) +
              struct.pack("<109I", 0, *([free] * 108)))
    body = struct.pack("<128I", *fat) + directory
    for s in sectors:
        body += s + b"\0" * (-len(s) % ss)
    return header + body


def make_biff5():
    stream = biff5_stream()
    with open("mini.xls", "wb") as f:
        f.write(cfb("Book", stream))
    with open("gbk.xls", "wb") as f:
        f.write(cfb("Book", stream + b"\0" * (4096 - len(stream))))

# ---------------------------------------------------------------- xlsb (by hand)

def brt(rtype, data=b""):
    def varint(v, limit):
        out = b""
        while True:
            b = v & 0x7F
            v >>= 7
            out += bytes([b | (0x80 if v else 0)])
            if not v:
                return out
    return varint(rtype, 2) + varint(len(data), 4) + data


def wide(text):
    b = text.encode("utf-16-le")
    return struct.pack("<I", len(b) // 2) + b


def make_xlsb():
    wb_rels = relationships(("worksheet", "worksheets/sheet1.bin"), ("worksheet", "/xl/worksheets/sheet2.bin"),
                            ("sharedStrings", "sharedStrings.bin"), ("styles", "styles.bin"))
    root_rels = relationships(("officeDocument", "xl/workbook.bin"))
    bundle = lambda rid, name: brt(0x9C, struct.pack("<II", 0, 1) + wide(rid) + wide(name))
    workbook = brt(0x83) + brt(0x8F) + bundle("rId1", "表一") + bundle("rId2", "Two") + brt(0x90) + brt(0x84)
    sst = brt(0x9F, struct.pack("<II", 2, 2)) + brt(0x13, b"\0" + wide("共享")) + brt(0x13, b"\0" + wide("second")) + brt(0xA0)
    styles = (brt(0x296) + brt(0x2C, struct.pack("<H", 164) + wide("yyyy-mm-dd")) + brt(0x297) +
              brt(0x272) + brt(0x2F, struct.pack("<HH", 0xFFFF, 14) + b"\0" * 12) + brt(0x273) +
              brt(0x269) + brt(0x2F, struct.pack("<HH", 0, 0) + b"\0" * 12) +
              brt(0x2F, struct.pack("<HH", 0, 164) + b"\0" * 12) + brt(0x26A))
    cell = lambda col, style=0: struct.pack("<II", col, style)
    short = lambda style=0: struct.pack("<I", style)
    row = lambda r: brt(0x00, struct.pack("<I", r) + b"\0" * 13)
    sheet1 = (brt(0x81) + brt(0x94, struct.pack("<IIII", 0, 1048575, 0, 16383)) + brt(0x91) +
              row(0) + brt(0x07, cell(1) + struct.pack("<I", 0)) + brt(0x12, short() + struct.pack("<I", 1)) +
              brt(0x06, cell(3) + wide("inline")) +
              row(1) + brt(0x02, cell(0) + struct.pack("<I", (1001 << 2) | 2)) +
              brt(0x0D, short() + struct.pack("<I", (250 << 2) | 3)) +
              brt(0x10, short() + struct.pack("<d", 0.1)) +
              brt(0x05, cell(3, 1) + struct.pack("<d", 45321.0)) +
              row(2) + brt(0x04, cell(0) + b"\1") + brt(0x0F, short() + b"\0") +
              brt(0x03, cell(2) + b"\x07") + brt(0x0E, short() + b"\x2B") +
              row(3) + brt(0x08, cell(0) + wide("公式") + b"\0\0") + brt(0x09, cell(1) + struct.pack("<d", -3.25)) +
              brt(0x0A, cell(2) + b"\1") + brt(0x0B, cell(3) + b"\x2A") + brt(0x01, cell(4)) + brt(0x0C, short()) +
              brt(0x92) + brt(0x82))
    sheet2 = brt(0x81) + brt(0x91) + brt(0x92) + brt(0x82)
    package("types.xlsb", [
        ("[Content_Types].xml", """<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>"""),
        ("_rels/.rels", root_rels),
        ("xl/workbook.bin", workbook),
        ("xl/_rels/workbook.bin.rels", wb_rels),
        ("xl/sharedStrings.bin", sst),
        ("xl/styles.bin", styles),
        ("xl/worksheets/sheet1.bin", sheet1),
        ("xl/worksheets/sheet2.bin", sheet2),
    ])

# ---------------------------------------------------------------- ods (by hand)

def make_ods():
    content = """<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" office:version="1.2">
<office:body><office:spreadsheet>
<table:table table:name="表">
<table:table-column table:number-columns-repeated="1024"/>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>a<text:s text:c="2"/>b</text:p><text:p>second</text:p></table:table-cell>
 <table:table-cell office:value-type="float" office:value="7"><text:p>7</text:p></table:table-cell>
 <table:table-cell office:value-type="percentage" office:value="0.25"><text:p>25%</text:p></table:table-cell>
 <table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell>
 <table:table-cell table:number-columns-repeated="16380"/>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="date" office:date-value="2024-01-30T12:00:00"><text:p>x</text:p></table:table-cell>
 <table:table-cell office:value-type="time" office:time-value="PT12H30M00S"><text:p>12:30</text:p></table:table-cell>
 <table:table-cell office:value-type="string" office:string-value="attr"><text:p>ignored</text:p></table:table-cell>
 <table:table-cell office:value-type="string"><office:annotation><text:p>note</text:p></office:annotation><text:p>物品</text:p></table:table-cell>
 <table:table-cell office:value-type="float" office:value="0" calcext:value-type="error" table:formula="of:=1/0"><text:p>#DIV/0!</text:p></table:table-cell>
</table:table-row>
<table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>
<table:table-row table:number-rows-repeated="2">
 <table:table-cell table:number-columns-repeated="2"/>
 <table:table-cell office:value-type="currency" office:value="-1.5" table:number-columns-repeated="2"><text:p>-1.5</text:p></table:table-cell>
 <table:table-cell table:number-columns-spanned="2" office:value-type="string"><text:p>merged</text:p></table:table-cell>
 <table:covered-table-cell/>
</table:table-row>
</table:table>
<table:table table:name="Empty"><table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="16384"/></table:table-row></table:table>
</office:spreadsheet></office:body></office:document-content>"""
    package("types.ods", [
        ("mimetype", "application/vnd.oasis.opendocument.spreadsheet"),
        ("content.xml", content),
        ("META-INF/manifest.xml", """<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"/>"""),
    ])


if __name__ == "__main__":
    make_types_xlsx()
    make_handmade_xlsx()
    make_types_xls()
    make_biff5()
    make_xlsb()
    make_ods()
