#!/usr/bin/python3
"""Ordinary workbooks as openpyxl writes them (inline strings), and with those strings moved to a
shared table as spreadsheet programs write them, for comparing the workbook rules' findings of
two builds (rules-workbooks-bench --project P --crafted, or --crafted-all DIR --match ordinary):
several sheets, dates, empty rows, merged cells, 60,000- and 100,000-row tables, and the flaws
the rules find (a header-less column, repeated and missing keys, a field name with a space, a
blank row, rows the mirror lacks). Each official spreadsheet is an xlsx named cfg_*.xls, as
projects hold them; the reader finds its format. DIR/ordinary-tables and
DIR/ordinary-officials hold every workbook; DIR/ordinary-table-NAME-FORM and
DIR/ordinary-official-NAME one each.

    /usr/bin/python3 bench/rules-workbooks/ordinary_books.py DIR
"""

import datetime
import io
import os
import random
import re
import sys
import zipfile

import openpyxl

OFFICIAL_TOML = '[roles]\nserver_envir = "Mir200/Envir"\nclient_dev = "client"\n'
TABLE_TOML = '[roles]\nconfig_src = "配置表"\n'
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
WORDS = ["木剑", "铁甲", "金币", "药水", "boss", "skill", "任务", "奖励", "地图", "npc"]


def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w", encoding=None if isinstance(data, bytes) else "utf-8") as f:
        f.write(data)


def saved(wb):
    out = io.BytesIO()
    wb.save(out)
    return out.getvalue()


def shared(data):
    """The same workbook with its inline strings (as openpyxl writes them) in a shared table."""
    src = zipfile.ZipFile(io.BytesIO(data))
    index = {}

    def cell(m):
        attrs, text = m.group(1), m.group(2)
        k = index.setdefault(text, len(index))
        return '<c%s t="s"><v>%d</v></c>' % (attrs, k)

    parts = {}
    for name in src.namelist():
        part = src.read(name)
        if name.startswith("xl/worksheets/sheet"):
            part = re.sub(r'<c([^>]*?) t="inlineStr"><is>(.*?)</is></c>', cell,
                          part.decode()).encode()
        parts[name] = part
    sst = "".join("<si>%s</si>" % text for text in index)
    parts["xl/sharedStrings.xml"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst xmlns="%s" count="%d" '
        'uniqueCount="%d">%s</sst>' % (MAIN, len(index), len(index), sst)).encode()
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        b"</Relationships>",
        b'<Relationship Id="rIdShared" Type="http://schemas.openxmlformats.org/officeDocument/'
        b'2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
        b"</Types>",
        b'<Override PartName="/xl/sharedStrings.xml" ContentType="application/'
        b'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for name, part in parts.items():
            dst.writestr(name, part)
    return out.getvalue()


def table(ws, rng, rows, cols, first_id=1, flaws=False, dates=False):
    ws.append(["///key", "id"])
    ws.append(["///Filter", "CS"] + [rng.choice(["C", "S", "CS", ""]) for _ in range(cols - 2)])
    names = ["id"] + ["f%d" % c for c in range(2, cols)]
    if flaws:
        names[2] = "name id"
    ws.append(["///id"] + names)
    ws.append(["//说明"] + ["字段%d" % c for c in range(1, cols)])
    for k in range(rows):
        if k % 997 == 500:
            ws.append([])  # an empty row inside the data
            continue
        key = first_id + k
        if flaws and k % 1500 == 7:
            key = first_id  # a repeated key
        row = ["//停用" if k % 25 == 24 else None, key]
        for c in range(2, cols):
            pick = rng.randrange(5)
            if pick == 0:
                row.append(rng.choice(WORDS) + str(rng.randrange(1000)))
            elif pick == 1 and dates:
                row.append(datetime.datetime(2024, 1, 1) + datetime.timedelta(hours=rng.randrange(90000)))
            elif pick == 2:
                row.append(rng.randrange(100000) / 4)
            else:
                row.append(rng.randrange(100000))
        if flaws and k == 3:
            row[1] = None  # a row without its key
        ws.append(row)
    if flaws:
        ws.cell(row=6, column=cols + 3, value="header-less")


def tables(root):
    rng = random.Random(65)
    put(os.path.join(root, "ordinary-tables/.kiv/project.toml"), TABLE_TOML)
    books = {}
    # Several sheets, dates, merged cells, a sheet of notes.
    wb = openpyxl.Workbook()
    table(wb.active, rng, 300, 8, dates=True)
    wb.active.title = "物品"
    wb.active.merge_cells("C4:E4")
    reward = wb.create_sheet("奖励")
    table(reward, rng, 120, 5, first_id=9000, flaws=True)
    notes = wb.create_sheet("说明")
    notes.append(["填表说明"])
    notes.append([])
    notes.append(["合并", None, None])
    notes.merge_cells("A3:C3")
    books["cfg_items"] = saved(wb)
    # Flawed tables.
    wb = openpyxl.Workbook()
    table(wb.active, rng, 2000, 12, flaws=True, dates=True)
    books["cfg_flawed"] = saved(wb)
    # Large tables.
    for name, rows, cols in (("cfg_big60k", 60_000, 10), ("cfg_big100k", 100_000, 8)):
        wb = openpyxl.Workbook()
        table(wb.active, rng, rows, cols, flaws=name.endswith("100k"), dates=rows == 60_000)
        books[name] = saved(wb)
    # Empty rows before the header, and an empty workbook.
    wb = openpyxl.Workbook()
    wb.active.append([])
    wb.active.append([])
    table(wb.active, rng, 50, 4)
    books["cfg_gap"] = saved(wb)
    books["cfg_empty"] = saved(openpyxl.Workbook())
    for name, data in books.items():
        for form, bytes_ in (("shared", shared(data)), ("inline", data)):
            put(os.path.join(root, "ordinary-tables/配置表", form, name + ".xlsx"), bytes_)
            one = os.path.join(root, "ordinary-table-%s-%s" % (name, form))
            put(os.path.join(one, ".kiv/project.toml"), TABLE_TOML)
            put(os.path.join(one, "配置表/cfg_h.xlsx"), bytes_)


def officials(root):
    """Official spreadsheets, all in one project and each alone with its mirror."""
    rng = random.Random(66)
    every = os.path.join(root, "ordinary-officials")
    put(os.path.join(every, ".kiv/project.toml"), OFFICIAL_TOML)

    def official(name, data, mirror=None):
        for project in (every, os.path.join(root, "ordinary-official-" + name)):
            put(os.path.join(project, ".kiv/project.toml"), OFFICIAL_TOML)
            put(os.path.join(project, "Mir200/Envir/Data", name + ".XLS"), data)
            if mirror is not None:
                put(os.path.join(project, "client/scripts/game_config", name + ".lua"), mirror)

    for name, rows in (("cfg_item", 300), ("cfg_monster", 1200), ("cfg_skill", 60_000),
                       ("cfg_map", 40)):
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.append(["名字", "*id", "level", "desc", "date"])
        ws.append(["name", "id", "level", "desc", "date"])
        ws.append(["string", "int", "int", "string", "date"])
        mirror = ["return {"]
        for k in range(rows):
            if k == rows // 3:
                ws.append([])  # a blank row inside the data
                continue
            key = 1000 + k
            ws.append([rng.choice(WORDS), key, rng.randrange(100), "说明%d" % k,
                       datetime.date(2023, 1, 1) + datetime.timedelta(days=k % 700)])
            if k < rows - 3:
                mirror.append("  [%d] = { name = \"x\" }," % key)
        ws.merge_cells("D1:E1")
        wb.create_sheet("说明").append(["说明"])
        data = saved(wb)
        if name != "cfg_map":
            data = shared(data)
        official(name, data, "\n".join(mirror + ["}", ""]))
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["id", "name", "keyName"])
    ws.append([])
    ws.append([])
    for n in range(40):
        ws.append([1000 + n, "npc", "功能%d" % n])
        if n % 2:
            put(os.path.join(every, "Mir200/Envir/kiv/dev/NPC/功能%d.lua" % n), "-- npc\n")
    official("cfg_npclist", shared(saved(wb)))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: ordinary_books.py DIR")
    tables(sys.argv[1])
    officials(sys.argv[1])


if __name__ == "__main__":
    main()
