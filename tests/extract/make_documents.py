#!/usr/bin/python3
"""Builds the documents the tests search, so that no binary file of
unknown origin enters the tree: Office and OpenDocument files with Debian's
python3-docx, python3-openpyxl and python3-odf, PDFs with python3-reportlab,
the rest (slides, e-books, archives, compressed files, hostile files) with
the standard library and the standard tools.

    tests/extract/make_documents.py OUTPUT_DIR
    tests/extract/make_documents.py --samples samples/documents

Each document holds its terms in a known place: body text, a table cell,
a header or note, across a line break the format inserts, and UTF-8 beyond
ASCII ("Größe", "café").
"""
import gzip
import io
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile
import zlib


def Docx(path, body="The memo on remote work.", marker=None, cell="refund"):
    import docx
    document = docx.Document()
    document.sections[0].header.paragraphs[0].text = "Confidential header"
    document.add_paragraph(body)
    split = document.add_paragraph()
    split.add_run("quar")
    split.add_run("terly figures")  # one word in two runs
    broken = document.add_paragraph()
    run = broken.add_run("first line")
    run.add_break()
    broken.add_run("second line")
    table = document.add_table(rows=1, cols=2)
    table.cell(0, 0).text = "amount"
    table.cell(0, 1).text = cell
    document.add_paragraph("Größe des Cafés: café")
    if marker:
        document.add_paragraph(marker)
    document.save(path)


def Xlsx(path):
    import openpyxl
    from openpyxl.comments import Comment
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Budget"
    sheet["A1"] = "invoice"
    sheet["B1"] = 4711
    sheet["A2"] = "Größe"
    sheet["B2"].comment = Comment("approved by Ana", "Ana")
    second = book.create_sheet("Notes")
    second["C3"] = "quarterly"
    book.save(path)


def Pptx(path):
    """A presentation written as its parts: one slide and its notes."""
    ns = ('xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
          'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"')

    def Shape(*paragraphs):
        body = "".join("<a:p>" + "".join(f"<a:r><a:t>{run}</a:t></a:r>" for run in runs) + "</a:p>"
                       for runs in paragraphs)
        return f"<p:sp><p:txBody>{body}</p:txBody></p:sp>"

    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
        z.writestr("ppt/presentation.xml", f'<?xml version="1.0"?><p:presentation {ns}/>')
        z.writestr("ppt/slides/slide1.xml", f'<?xml version="1.0"?><p:sld {ns}><p:cSld><p:spTree>'
                   + Shape(["Quarterly ", "review"], ["café"]) + "</p:spTree></p:cSld></p:sld>")
        z.writestr("ppt/slides/slide2.xml", f'<?xml version="1.0"?><p:sld {ns}><p:cSld><p:spTree>'
                   + Shape(["second slide"]) + "</p:spTree></p:cSld></p:sld>")
        z.writestr("ppt/notesSlides/notesSlide1.xml", f'<?xml version="1.0"?><p:notes {ns}><p:cSld><p:spTree>'
                   + Shape(["speaker notes mention the refund"]) + "</p:spTree></p:cSld></p:notes>")


def OpenDocumentFiles(out):
    from odf.opendocument import OpenDocumentText, OpenDocumentSpreadsheet, OpenDocumentPresentation
    from odf.style import MasterPage, PageLayout, Header, Style
    from odf.text import P, H, LineBreak
    from odf.table import Table, TableRow, TableCell
    from odf.draw import Page, Frame, TextBox

    text = OpenDocumentText()
    layout = PageLayout(name="Layout")
    text.automaticstyles.addElement(layout)
    master = MasterPage(name="Standard", pagelayoutname=layout)
    header = Header()
    header.addElement(P(text="Confidential header"))
    master.addElement(header)
    text.masterstyles.addElement(master)
    text.text.addElement(H(outlinelevel=1, text="Quarterly report"))
    text.text.addElement(P(text="The memo on remote work."))
    broken = P(text="first line")
    broken.addElement(LineBreak())
    broken.addText("second line")
    text.text.addElement(broken)
    table = Table(name="T")
    row = TableRow()
    for value in ("amount", "refund"):
        cell = TableCell()
        cell.addElement(P(text=value))
        row.addElement(cell)
    table.addElement(row)
    text.text.addElement(table)
    text.text.addElement(P(text="Größe des Cafés: café"))
    text.save(os.path.join(out, "report.odt"))

    sheet = OpenDocumentSpreadsheet()
    table = Table(name="Budget")
    for values in (("invoice", "4711"), ("Größe", "quarterly")):
        row = TableRow()
        for value in values:
            cell = TableCell()
            cell.addElement(P(text=value))
            row.addElement(cell)
        table.addElement(row)
    sheet.spreadsheet.addElement(table)
    sheet.save(os.path.join(out, "budget.ods"))

    deck = OpenDocumentPresentation()
    style = Style(name="Frame", family="presentation")
    deck.styles.addElement(style)
    layout = PageLayout(name="Deck")
    deck.automaticstyles.addElement(layout)
    master = MasterPage(name="Master", pagelayoutname=layout)
    deck.masterstyles.addElement(master)
    page = Page(masterpagename=master)
    frame = Frame(width="10cm", height="3cm", x="1cm", y="1cm")
    box = TextBox()
    box.addElement(P(text="Quarterly review"))
    box.addElement(P(text="café"))
    frame.addElement(box)
    page.addElement(frame)
    deck.presentation.addElement(page)
    deck.save(os.path.join(out, "deck.odp"))


def Epub(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        z.writestr("META-INF/container.xml", '<?xml version="1.0"?><container xmlns="urn:oasis:names:tc:'
                   'opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/book.opf"/>'
                   "</rootfiles></container>")
        z.writestr("OEBPS/book.opf", '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf">'
                   '<manifest><item id="c2" href="text/two.xhtml"/><item id="c1" href="text/one.xhtml"/>'
                   '</manifest><spine><itemref idref="c1"/><itemref idref="c2"/></spine></package>')
        z.writestr("OEBPS/text/one.xhtml", "<!DOCTYPE html><html><head><title>T</title><style>p{}</style></head>"
                   "<body><h1>Chapter one</h1><p>The memo&nbsp;on remote work.</p>"
                   "<p>first line<br/>second line</p><table><tr><td>amount</td><td>refund</td></tr></table>"
                   "</body></html>")
        z.writestr("OEBPS/text/two.xhtml", "<html><body><p>Gr&#246;&#xdf;e des Caf&eacute;s: café</p></body></html>")


def Pdf(path, pages, encrypt=None):
    from reportlab.pdfgen import canvas
    from reportlab.lib import pdfencrypt
    encryption = pdfencrypt.StandardEncryption(encrypt, canPrint=0) if encrypt else None
    # Compressed, as real PDFs are: their words are not in their bytes.
    drawing = canvas.Canvas(path, encrypt=encryption, invariant=1, pageCompression=1)
    for lines in pages:
        y = 750
        for line in lines:
            drawing.drawString(72, y, line)
            y -= 20
        drawing.showPage()
    drawing.save()


def ColumnsPdf(path):
    """Two columns, the right one drawn first: the order of the content
    stream is not the order a person reads."""
    from reportlab.pdfgen import canvas
    drawing = canvas.Canvas(path, invariant=1, pageCompression=1)
    for x, lines in ((320, ["the east column,", "read second"]), (72, ["the west column,", "read first"])):
        y = 750
        for line in lines:
            drawing.drawString(x, y, line)
            y -= 14
    drawing.showPage()
    drawing.save()


def RawZip(path, members):
    """A zip of members already deflated, each (name, data, crc, size),
    written by hand: a header says what its data holds."""
    body = central = b""
    for name, data, crc, size in members:
        name = name.encode()
        offset = len(body)
        body += (b"PK\x03\x04" + (20).to_bytes(2, "little") + bytes(2) + (8).to_bytes(2, "little") + bytes(4)
                 + crc.to_bytes(4, "little") + len(data).to_bytes(4, "little") + size.to_bytes(4, "little")
                 + len(name).to_bytes(2, "little") + bytes(2) + name + data)
        central += (b"PK\x01\x02" + (20).to_bytes(2, "little") + (20).to_bytes(2, "little") + bytes(2)
                    + (8).to_bytes(2, "little") + bytes(4) + crc.to_bytes(4, "little")
                    + len(data).to_bytes(4, "little") + size.to_bytes(4, "little")
                    + len(name).to_bytes(2, "little") + bytes(12) + offset.to_bytes(4, "little") + name)
    end = (b"PK\x05\x06" + bytes(4) + len(members).to_bytes(2, "little") * 2 + len(central).to_bytes(4, "little")
           + len(body).to_bytes(4, "little") + bytes(2))
    with open(path, "wb") as f:
        f.write(body + central + end)


def Zeros(size):
    """size bytes of zeros, deflated: (data, crc, size)."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = bytes(1 << 20)
    data = b"".join(compressor.compress(chunk) for _ in range(size >> 20)) + compressor.flush()
    crc = 0
    for _ in range(size >> 20):
        crc = zlib.crc32(chunk, crc)
    return data, crc, size


def BombZip(path):
    """A member of 256 MiB of zeros in some 250 KiB: far past any ratio a
    real file reaches."""
    RawZip(path, [("zeros.txt",) + Zeros(256 << 20)])


def NestedBombZip(path):
    """Zips of 16 zips four levels deep, the last holding 16 members of
    256 MiB of zeros each, as the 42 KB zip bomb is built: some 50 KB that
    expand to 256 TiB."""
    zeros = Zeros(256 << 20)
    RawZip(path, [("%x.txt" % n,) + zeros for n in range(16)])
    for level in range(4):
        with open(path, "rb") as f:
            inner = f.read()
        compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
        deflated = compressor.compress(inner) + compressor.flush()
        RawZip(path, [("lib%x.zip" % n, deflated, zlib.crc32(inner), len(inner)) for n in range(16)])


def EncryptedZip(path):
    """A member marked encrypted (general purpose bit 0), as zip -P makes."""
    subprocess.run(["zip", "-q", "-j", "-P", "secret", path, path + ".txt"], check=True)


def LaughsDocx(path):
    """A .docx whose body declares the billion laughs."""
    entities = '<!ENTITY lol "lol">' + "".join(
        f'<!ENTITY lol{i} "{"&lol%s;" % ("" if i == 1 else i - 1) * 10}">' for i in range(1, 10))
    body = ('<?xml version="1.0"?><!DOCTYPE w:document [' + entities + ']>'
            '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
            "<w:body><w:p><w:r><w:t>&lol9;</w:t></w:r></w:p></w:body></w:document>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
        z.writestr("word/document.xml", body)


def Samples(out):
    """The documents of the demo corpus (samples/documents)."""
    os.makedirs(out, exist_ok=True)
    Docx(os.path.join(out, "memo-remote-work.docx"), body="Memo: the report on remote work is due in May.",
         cell="42 days")
    Pdf(os.path.join(out, "quarterly-report.pdf"),
        [["Quarterly report", "Sales rose in every region."], ["Refunds", "The memo on refunds applies from June."]])
    letter = io.BytesIO()
    Docx(letter, body="Dear customer, this letter confirms your refund; our report is attached.", cell="120 EUR")
    with zipfile.ZipFile(os.path.join(out, "mail-2024.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("2024/refund-letter.docx", letter.getvalue())
        z.writestr("2024/notes.txt", "Call the customer about the refund letter.\n")


def Main():
    if sys.argv[1] == "--samples":
        Samples(sys.argv[2])
        return
    out = sys.argv[1]
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(os.path.join(out, "docs"))
    os.makedirs(os.path.join(out, "archives"))
    os.makedirs(os.path.join(out, "hostile"))
    docs = os.path.join(out, "docs")
    Docx(os.path.join(docs, "memo.docx"))
    Xlsx(os.path.join(docs, "budget.xlsx"))
    Pptx(os.path.join(docs, "review.pptx"))
    OpenDocumentFiles(docs)
    Epub(os.path.join(docs, "book.epub"))
    ColumnsPdf(os.path.join(docs, "columns.pdf"))
    Pdf(os.path.join(docs, "report.pdf"), [["Quarterly report", "The memo on remote work."],
                                           ["second page", "refund policy", "Größe café"]])
    for name, encoding in (("utf16le.txt", "utf-16-le"), ("utf16be.txt", "utf-16-be"), ("utf32le.txt", "utf-32-le")):
        bom = {"utf-16-le": b"\xff\xfe", "utf-16-be": b"\xfe\xff", "utf-32-le": b"\xff\xfe\x00\x00"}[encoding]
        with open(os.path.join(docs, name), "wb") as f:
            f.write(bom + "The memo on remote work.\nGröße café\n".encode(encoding))
    with open(os.path.join(docs, "plain.txt"), "w") as f:
        f.write("a plain memo\n")

    archives = os.path.join(out, "archives")
    notes = "notes about the refund\nand a memo\n"
    with open(os.path.join(archives, "app.log"), "w") as f:
        f.write("start\nrefund issued\nend\n")
    log = os.path.join(archives, "app.log")
    for command in (["gzip", "-kn", log], ["bzip2", "-k", log], ["xz", "-k", log], ["zstd", "-q", log],
                    ["lz4", "-q", log, log + ".lz4"]):
        subprocess.run(command, check=True)
    os.remove(os.path.join(archives, "app.log"))
    inner = io.BytesIO()
    with zipfile.ZipFile(inner, "w") as z:
        z.writestr("deep.txt", "a refund deep inside\n")
    deeper = io.BytesIO()
    with zipfile.ZipFile(deeper, "w") as z:
        z.writestr("level2.zip", inner.getvalue())
    memo = io.BytesIO()
    Docx(memo, body="A letter about the refund.")
    with zipfile.ZipFile(os.path.join(archives, "letters.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("2024/refund.docx", memo.getvalue())
        z.writestr("2024/notes.txt", notes)
        z.writestr("2024/other.txt", "nothing here\n")
        z.writestr("inner.zip", inner.getvalue())
        z.writestr("nested.zip", deeper.getvalue())
    with tarfile.open(os.path.join(archives, "logs.tar.gz"), "w:gz") as tar:
        # A compressed text inside: its text, never taken for an archive.
        data_json = gzip.compress(b'{"refund": 1}\n', mtime=0)
        for name, data in (("logs/a.log", b"refund requested\n"), ("logs/b.log", b"nothing\n"),
                           ("logs/inner.zip", inner.getvalue()), ("logs/data.json.gz", data_json)):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    seven = os.path.join(out, "seven")
    os.makedirs(seven)
    with open(os.path.join(seven, "memo.txt"), "w") as f:
        f.write("a refund in seven\n")
    subprocess.run(["7z", "a", "-bso0", "-bsp0", os.path.join(archives, "box.7z"), os.path.join(seven, "memo.txt")],
                   check=True)
    shutil.rmtree(seven)

    # A document the test helper answers by asking for more memory than a
    # helper may have.
    limits = os.path.join(out, "limits")
    os.makedirs(limits)
    Pdf(os.path.join(limits, "greedy.pdf"), [["VYN-TEST-GREEDY"]])

    hostile = os.path.join(out, "hostile")
    BombZip(os.path.join(hostile, "bomb.zip"))
    NestedBombZip(os.path.join(hostile, "nested-bomb.zip"))
    LaughsDocx(os.path.join(hostile, "laughs.docx"))
    Pdf(os.path.join(hostile, "whole.pdf"), [["a refund in a whole PDF"]])
    with open(os.path.join(hostile, "whole.pdf"), "rb") as f:
        whole = f.read()
    os.remove(os.path.join(hostile, "whole.pdf"))
    with open(os.path.join(hostile, "truncated.pdf"), "wb") as f:
        f.write(whole[: len(whole) // 3])
    Pdf(os.path.join(hostile, "locked.pdf"), [["a refund behind a password"]], encrypt="secret")
    with open(os.path.join(hostile, "locked.zip.txt"), "w") as f:
        f.write("a refund behind a password\n")
    EncryptedZip(os.path.join(hostile, "locked.zip"))
    os.remove(os.path.join(hostile, "locked.zip.txt"))
    # An encrypted Office document is an OLE compound file that holds an
    # EncryptedPackage stream: its header and the directory entry's name.
    with open(os.path.join(hostile, "locked.docx"), "wb") as f:
        f.write(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(504) + "EncryptedPackage".encode("utf-16-le") + bytes(480))
    # The test helper aborts on this text, and hangs on the next.
    Pdf(os.path.join(hostile, "crash.pdf"), [["a refund", "VYN-TEST-ABORT"]])
    Pdf(os.path.join(hostile, "hang.pdf"), [["a refund", "VYN-TEST-HANG"]])
    with open(os.path.join(hostile, "fine.txt"), "w") as f:
        f.write("a refund in plain text\n")


if __name__ == "__main__":
    Main()
