#!/usr/bin/python3
"""Writes the benchmark workbooks bench.xlsx (openpyxl) and bench.xls (xlwt) into the folder
given as the argument: a header row, then 50,000 rows of 20 columns mixing integers, floats,
repeated and unique Chinese and ASCII texts and booleans, reproducibly."""
import os
import random
import sys

import openpyxl
import xlwt

ROWS, COLS = 50_000, 20
WORDS = ["攻击力", "防御", "生命值", "魔法", "技能", "冷却时间", "伤害", "玩家", "怪物", "经验",
         "等级", "装备", "背包", "任务", "奖励", "金币", "地图", "传送", "副本", "公会"]


def rows():
    rng = random.Random(12345)
    yield [f"field{c}" for c in range(COLS)]
    for r in range(ROWS):
        row = []
        for c in range(COLS):
            kind = c % 5
            if kind == 0:
                row.append(r * COLS + c)
            elif kind == 1:
                row.append(round(rng.uniform(-1e6, 1e6), 3))
            elif kind == 2:
                row.append(rng.choice(WORDS) + rng.choice(WORDS))
            elif kind == 3:
                row.append(f"item_{r}_{c}")
            else:
                row.append(rng.random() < 0.5)
        yield row


def main(folder):
    os.makedirs(folder, exist_ok=True)
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("data")
    for row in rows():
        ws.append(row)
    wb.save(os.path.join(folder, "bench.xlsx"))

    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("data")
    for r, row in enumerate(rows()):
        for c, v in enumerate(row):
            sheet.write(r, c, v)
    book.save(os.path.join(folder, "bench.xls"))


if __name__ == "__main__":
    main(sys.argv[1])
