#!/usr/bin/env python3
"""Extracts the reference listing of the command tree (command_tree.txt) from
the markdown listings of the command tables given on the command line.

Usage: extract_command_tree.py LISTING.md... > command_tree.txt

Output, one record a line, fields separated by tabs:
  T  <table>  <claimed row count>
  C  <table>  <row index>  <keyword>  <format>  <help id>  <handler>  <mask>  <sub-table>  <switch table>
  S  <switch table>  <row index>  <name>  <type>  <mask>  <help id>
<format> is the format in double quotes ("" for none) or NULL in a group row;
<handler>, <sub-table> and <switch table> are "-" when absent; masks are
lower-case hexadecimal with 0x, help ids decimal. Tables appear in the order
the listings give them; every switch table appears once.
"""

import re
import sys

TABLE_HEAD = re.compile(r"^(?:Root table|Table) `(CommandTableFor\w+)` \(.*?(\d+) rows?\):")
ROW = re.compile(r"^\| `([^`]+)` \| (.+?) \| (\d+) \| (`\w+`|-) \| (0x[0-9a-fA-F]+|0) \|$")
BULLET = re.compile(r"^- `([^`]+)` \(`(SwitchTableFor\w+)`\): (.*)$")
SWITCH = re.compile(r"^`(/\w+)` (\w+), (0x[0-9a-fA-F]+|0), (\d+)$")
MAIL_ROW = re.compile(r"^\| `(/\w+)` \| (\w+) \| (.+?) \| (.+?) \| (.+?) \|$")

# The three mail event tables hold the same switches; their orders differ
# from the order of the set table as the listing's note describes.
MAIL_TABLES = ["SwitchTableForMailSetMessage", "SwitchTableForMailClearMessage",
               "SwitchTableForMailShowMessage"]


def mail_orders(set_order):
    clear = list(set_order)
    clear.remove("/file_system")
    clear.insert(clear.index("/pause"), "/file_system")
    head = ["/computer", "/domain", "/all", "/battery", "/container", "/fatal",
            "/config_change", "/smart"]
    show = head + [n for n in clear if n not in head]
    return [set_order, clear, show]


def hexmask(text):
    return "0x%x" % int(text, 16) if text.startswith("0x") else "0x%x" % int(text)


def parse_format(text):
    if text == "(none)":
        return '""', None
    m = re.fullmatch(r"\(group: `(CommandTableFor\w+)`\)", text)
    if m:
        return "NULL", m.group(1)
    m = re.fullmatch(r'"([^"]*)"', text)
    if not m:
        sys.exit("unreadable parameters: " + text)
    return '"%s"' % m.group(1), None


def main(paths):
    lines = []
    for p in paths:
        with open(p, encoding="utf-8") as f:
            lines.extend(f.read().splitlines())

    tables = []          # (name, claimed count, rows)
    switch_of = {}       # (table, command path) -> switch table name
    switch_rows = {}     # switch table -> list of rows
    switch_order = []
    mail_rows = []
    current = None
    in_mail = False
    for line in lines:
        m = TABLE_HEAD.match(line)
        if m:
            current = (m.group(1), int(m.group(2)), [])
            tables.append(current)
            in_mail = False
            continue
        if line.startswith("Mail switches."):
            in_mail = True
            current = None
            continue
        if line.startswith("# "):
            current = None
            in_mail = False
            continue
        if in_mail:
            m = MAIL_ROW.match(line)
            if m and m.group(1).startswith("/"):
                cells = [c.split(", ") for c in (m.group(3), m.group(4), m.group(5))]
                mail_rows.append((m.group(1), m.group(2), cells))
            continue
        if current is None:
            continue
        m = ROW.match(line)
        if m:
            path, params, help_id, handler, mask = m.groups()
            fmt, sub = parse_format(params)
            current[2].append([path, fmt, help_id, handler.strip("`"), hexmask(mask), sub or "-"])
            continue
        m = BULLET.match(line)
        if m:
            path, sw_table, rest = m.groups()
            switch_of[(current[0], path)] = sw_table
            if sw_table in switch_rows:
                continue
            switch_order.append(sw_table)
            if rest.startswith("the mail event switches"):
                switch_rows[sw_table] = None  # filled from the mail table
                continue
            rows = []
            for item in rest.rstrip(".").split("; "):
                s = SWITCH.match(item)
                if not s:
                    sys.exit("unreadable switch: " + item)
                rows.append((s.group(1), s.group(2), hexmask(s.group(3)), s.group(4)))
            switch_rows[sw_table] = rows

    if len(mail_rows) != 51:
        sys.exit("mail switch table has %d rows" % len(mail_rows))
    set_order = [r[0] for r in mail_rows]
    by_name = {r[0]: r for r in mail_rows}
    for col, (table, order) in enumerate(zip(MAIL_TABLES, mail_orders(set_order))):
        rows = []
        for name in order:
            _, type_word, cells = by_name[name]
            mask, help_id = cells[col]
            rows.append((name, type_word, hexmask(mask), help_id))
        switch_rows[table] = rows

    out = []
    for name, claimed, rows in tables:
        if len(rows) != claimed:
            sys.exit("%s: %d rows listed, %d claimed" % (name, len(rows), claimed))
        out.append("\t".join(["T", name, str(claimed)]))
        for i, (path, fmt, help_id, handler, mask, sub) in enumerate(rows):
            keyword = path.split(" ")[-1]
            sw = switch_of.get((name, path), "-")
            out.append("\t".join(["C", name, str(i), keyword, fmt, help_id,
                                  handler if handler != "-" else "-", mask, sub, sw]))
    for table in switch_order:
        for i, (sname, type_word, mask, help_id) in enumerate(switch_rows[table]):
            out.append("\t".join(["S", table, str(i), sname, type_word, mask, help_id]))
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1:])
