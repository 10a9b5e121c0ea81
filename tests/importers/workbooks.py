"""Workbooks for the Excel reader's tests, made by real spreadsheet libraries (openpyxl writes
inline strings, xlsxwriter shared strings and rich text), some then changed part by part the
way other writers lay them out. Run with Debian's /usr/bin/python3: workbooks.py KIND OUT."""
import io
import sys
import zipfile

import openpyxl
import xlsxwriter


def openpyxl_devices(out):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Devices"
    ws.append(["IP", "نام"])
    ws.append(["192.168.1.1", "روتر اصلی"])
    ws.append(["192.168.1.2", 8080])       # a number, written as a number
    ws["B5"] = "only B"                    # rows 4 missing, cells in B and D
    ws["D5"] = "and D"
    ws["A6"] = "  10.0.0.7  "
    ws["B6"] = 2.5
    wb.save(out)


def xlsxwriter_rich(out):
    wb = xlsxwriter.Workbook(out)
    ws = wb.add_worksheet("Hosts")
    bold = wb.add_format({"bold": True})
    red = wb.add_format({"color": "red"})
    ws.write("A1", "Host")
    ws.write("B1", "Name")
    ws.write("A2", "10.0.0.1")
    ws.write_rich_string("B2", "Core ", bold, "Router")
    ws.write("A3", "10.0.0.2")
    ws.write_rich_string("B3", bold, "سوئیچ", " طبقه ", red, "دوم")
    ws.write("A4", "10.0.0.1")             # the same shared string again
    ws.write(3, 200, "in GS")
    ws.write(3, 201, "beyond GS")
    ws.write(4, 27, "in AB")
    other = wb.add_worksheet("Other")
    other.write("A1", "172.16.0.1")
    wb.close()


def rewrite(src, out, change):
    """Copies a workbook part by part; change(name, data) gives the new (name, data) or None."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            got = change(info.filename, zin.read(info.filename))
            if got is not None:
                zout.writestr(got[0], got[1])


def two_sheets(path):
    wb = xlsxwriter.Workbook(path)
    wb.add_worksheet("First").write("A1", "10.1.1.1")
    wb.add_worksheet("Second").write("A1", "10.2.2.2")
    wb.close()


def swapped_absolute(out):
    """The first sheet of the workbook lives in sheet2.xml, named by an absolute target."""
    tmp = out + ".src"
    two_sheets(tmp)
    swap = {"xl/worksheets/sheet1.xml": "xl/worksheets/sheet2.xml",
            "xl/worksheets/sheet2.xml": "xl/worksheets/sheet1.xml"}

    def change(name, data):
        if name in swap:
            return swap[name], data
        if name == "xl/_rels/workbook.xml.rels":
            text = data.decode()
            text = text.replace('Target="worksheets/sheet1.xml"', 'Target="@1"')
            text = text.replace('Target="worksheets/sheet2.xml"', 'Target="/xl/worksheets/sheet1.xml"')
            text = text.replace('Target="@1"', 'Target="/xl/worksheets/sheet2.xml"')
            return name, text.encode()
        return name, data
    rewrite(tmp, out, change)


def prefixed_target(out):
    """Targets that already start with xl/, and the first sheet being the second part."""
    tmp = out + ".src"
    two_sheets(tmp)

    def change(name, data):
        if name == "xl/workbook.xml":
            text = data.decode()
            # The sheets in the other order: "Second" (rId2) comes first.
            first = text[text.index("<sheet name=\"First\""):text.index("/>", text.index("<sheet name=\"First\"")) + 2]
            second = text[text.index("<sheet name=\"Second\""):text.index("/>", text.index("<sheet name=\"Second\"")) + 2]
            text = text.replace(first + second, second + first)
            return name, text.encode()
        if name == "xl/_rels/workbook.xml.rels":
            return name, data.decode().replace('Target="worksheets/', 'Target="xl/worksheets/').encode()
        return name, data
    rewrite(tmp, out, change)


def no_rels(out):
    """Without the workbook's relationships the first worksheet part in byte order is read."""
    tmp = out + ".src"
    two_sheets(tmp)

    def change(name, data):
        if name == "xl/_rels/workbook.xml.rels":
            return None
        if name == "xl/worksheets/sheet1.xml":
            return "xl/worksheets/sheet3.xml", data
        return name, data
    rewrite(tmp, out, change)


def no_sheet(out):
    tmp = out + ".src"
    two_sheets(tmp)
    rewrite(tmp, out, lambda n, d: None if n.startswith("xl/worksheets/") else (n, d))


def broken_sheet(out):
    tmp = out + ".src"
    two_sheets(tmp)
    rewrite(tmp, out, lambda n, d: (n, d[: len(d) // 2]) if n == "xl/worksheets/sheet1.xml" else (n, d))


def minimal(out, sheet_xml, shared_xml=None):
    """A workbook of one hand-written sheet part, for reference forms no library writes."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("xl/workbook.xml",
                   '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                   'xmlns:rel="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
                   '<sheets><sheet name="S" sheetId="1" rel:id="rId7"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId7" Target="worksheets/data.xml" '
                   'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"/>'
                   '</Relationships>')
        z.writestr("xl/worksheets/data.xml", sheet_xml)
        if shared_xml is not None:
            z.writestr("xl/sharedStrings.xml", shared_xml)


def references(out):
    minimal(out,
            '<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>'
            '<x:row><x:c r="B1" t="s"><x:v>1</x:v></x:c><x:c r="a1"><x:v>lower</x:v></x:c>'
            '<x:c r="1"><x:v>digit</x:v></x:c></x:row>'
            '<x:row><x:c><x:v>p0</x:v></x:c><x:c t="s"><x:v>7</x:v></x:c><x:c t="s"><x:v>x</x:v></x:c></x:row>'
            '<x:row><x:c r="C3" t="inlineStr"><x:is><x:r><x:t>in</x:t></x:r><x:r><x:t xml:space="preserve">'
            ' line</x:t></x:r></x:is></x:c><x:c r="A3" t="s"><x:v>0</x:v></x:c></x:row>'
            '<x:row><x:c r="AAAAAAAAAAAAAAAAAAAAA1"><x:v>far</x:v></x:c><x:c r="Z4"><x:v>z</x:v></x:c></x:row>'
            '<x:row/>'
            '</x:sheetData></x:worksheet>',
            '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            '<si><t>zero</t></si><si><t>one</t><r><t>+run</t></r></si></sst>')


def big_part(out):
    """A sheet part that decodes to just over 50 MiB (a few kilobytes deflated)."""
    pad = " " * (50 * 1024 * 1024)
    minimal(out, '<worksheet><sheetData><row><c><v>10.0.0.1</v></c></row></sheetData>' + pad + '</worksheet>')


def just_under(out):
    body = '<worksheet><sheetData><row><c><v>10.0.0.1</v></c></row></sheetData></worksheet>'
    pad = 50 * 1024 * 1024 - len(body) - len("<!---->")
    minimal(out, body + "<!--" + " " * pad + "-->")


def amplified(out):
    """One shared string of 1 MiB named by 200 cells: 200 MiB of cell text from a tiny file."""
    rows = "".join('<row><c t="s"><v>0</v></c></row>' for _ in range(200))
    minimal(out, '<worksheet><sheetData>' + rows + '</sheetData></worksheet>',
            '<sst><si><t>' + "x" * (1024 * 1024) + '</t></si></sst>')


def overwritten(out):
    """A million references to one 1 MiB shared string, all in cell A1 of one row."""
    cells = '<c r="A1" t="s"><v>0</v></c>' * 1000000
    minimal(out, '<worksheet><sheetData><row>' + cells + '</row><row><c><v>10.0.0.1</v></c></row>'
            '</sheetData></worksheet>',
            '<sst><si><t>' + "x" * (1024 * 1024) + '</t></si></sst>')


def not_zip(out):
    with open(out, "wb") as f:
        f.write(b"IP,Name\n10.0.0.1,A\n")


KINDS = {name: fn for name, fn in globals().items() if callable(fn) and fn.__module__ == "__main__"
         and name not in ("rewrite", "two_sheets", "minimal")}

if __name__ == "__main__":
    KINDS[sys.argv[1]](sys.argv[2])
