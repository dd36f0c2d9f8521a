#!/usr/bin/env bash
# Screenshots of Hanakiro's and Kagiban's windows for the README: under
# Xvfb, on a fresh sample profile (data folder and INI folder) and a fresh
# configuration folder, the test driver opens each window and dialog and
# saves one PNG each into docs/screenshots (or the folder given as the
# first argument).
#   scripts/screenshots.sh [OUTDIR]
# BUILD_DIR names an existing build folder to use instead of build-release;
# JOBS sets the parallel build jobs (4 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-docs/screenshots}")"
mkdir -p "$out"

build="${BUILD_DIR:-build-release}"
if [[ -z "${BUILD_DIR:-}" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORKEL_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "${JOBS:-4}" --target hanakiro hanakiro-sample kagiban

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The sample profile: its data folder, and its INI folder with the picture
# variant's template.
"$build"/bin/hanakiro-sample "$work/data" 2024 5 "$work/profile/Documents/Hanakiro/INI" >/dev/null
# A picture to load: a 640 x 480 colour gradient as a 24-bit BMP.
python3 - "$work/photo.bmp" <<'PY'
import struct, sys
w, h = 640, 480
rows = []
for y in range(h):
    r = bytearray()
    for x in range(w):
        r += bytes((255 * x // w, 160, 255 * y // h))
    rows.append(bytes(r))
data = b"".join(rows)
with open(sys.argv[1], "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0))
    f.write(data)
PY

cat >"$work/script.txt" <<SCRIPT
waitwindow FormHanakiro 60000
date DateTimePickerDiary 2024-05-11
sleep 300
png FormHanakiro $out/main-diary.png
# A cash line of the day typed cell by cell, then saved with the button.
click CaptionDBNaviKinsenInsert/Insert
type cxGridKinsen/GridView 2
type cxGridKinsen/CellEditor 10
key cxGridKinsen/CellEditor Return
key cxGridKinsen/GridView Right
key cxGridKinsen/GridView Right
key cxGridKinsen/GridView Right
key cxGridKinsen/GridView Right
type cxGridKinsen/GridView 6
type cxGridKinsen/CellEditor 80
sleep 300
png FormHanakiro $out/cash-line-typing.png
key cxGridKinsen/CellEditor Return
click CaptionDBNaviKinsenPost/Post
sleep 300
png FormHanakiro $out/cash-line-saved.png
select cxPageControl1 cxTabSheetItiran
sleep 300
png FormHanakiro $out/main-diary-list.png
select cxPageControl1 cxTabSheetKinsenItiran
click BitBtnCalkZandaka
sleep 300
png FormHanakiro $out/main-cash-list.png
select cxPageControl1 cxTabSheetNikki
dialogpng $out/version.png
menu bVersion
answer OK
dialogpng $out/font-dialog.png
menu fFont
answer Cancel
menu NKamokuSettei
waitwindow FormKamokuEdit 10000
sleep 300
png FormKamokuEdit $out/account-editor.png
close FormKamokuEdit
answer file $work/photo.bmp
click BitBtnGazouLoad
waitwindow FormGazouSize 10000
sleep 300
png FormGazouSize $out/picture-size.png
click ButtonCancel
click BitBtnGazouKensaku
waitwindow FormGazouKensaku 10000
sleep 300
png FormGazouKensaku $out/picture-search.png
click BitBtnGazouKensaku
click BitBtnTekiyouListEdit
waitwindow FormHisEdit 10000
sleep 300
png FormHisEdit $out/summary-words.png
click BitBtnCancel
menu fPrintDiary
waitwindow FormPrintDiary 10000
sleep 300
png FormPrintDiary $out/print-dialog.png
date DateTimePrintStart 2024-05-01
date DateTimePrintEnd 2024-05-31
click BitBtnDiaryPrint
waitwindow ReportPreview 30000
sleep 500
png ReportPreview $out/print-preview.png
# The month exported from the preview to a PDF file through its save dialog.
click PdfButton
waitwindow QFileDialog 10000
key QFileDialog/fileNameEdit Ctrl+A
type QFileDialog/fileNameEdit $work/print-diary.pdf
key QFileDialog/fileNameEdit Return
waitfile $work/print-diary.pdf 30000
close ReportPreview
click BitBtn1
# The diary with its cash lines and pictures (the sample profile's template).
menu fPrintDiaryKinsenGazou
waitwindow FormPrintDiary 10000
date DateTimePrintStart 2024-05-01
date DateTimePrintEnd 2024-05-31
click BitBtnDiaryPrint
waitwindow ReportPreview 30000
sleep 500
png ReportPreview $out/print-preview-cash-pictures.png
click PdfButton
waitwindow QFileDialog 10000
key QFileDialog/fileNameEdit Ctrl+A
type QFileDialog/fileNameEdit $work/print-cash-pictures.pdf
key QFileDialog/fileNameEdit Return
waitfile $work/print-cash-pictures.pdf 30000
close ReportPreview
click BitBtn1
menu fDesign
waitwindow ReportDesigner 30000
sleep 500
png ReportDesigner $out/report-designer.png
close ReportDesigner
close FormHanakiro
SCRIPT

export XDG_CONFIG_HOME="$work/config" USERPROFILE="$work/profile" HOME="$work/profile"
export VORKEL_UI_SCRIPT="$work/script.txt" QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x1024x24" "$build"/bin/hanakiro "$work/data"
# The first page of each exported PDF file as poppler draws it.
for pdf in print-diary print-cash-pictures; do
  pdftoppm -png -r 96 -f 1 -l 1 -singlefile "$work/$pdf.pdf" "$out/$pdf-pdf"
done

# A day whose diary text is damaged (24 bytes of its BLOB chain flipped):
# the message that names the day, on a copy of the sample data.
cp -r "$work/data" "$work/damaged"
python3 - "$work/damaged/JPDiary.blb" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
at = data.find("仕事が忙しく".encode("cp932"))
block = at - 18  # the block header stands before the value
for i in range(24):
    data[block + i] ^= 0xFF
open(path, "wb").write(data)
PY
cat >"$work/damaged.txt" <<SCRIPT
dialogpng $out/damaged-day.png
waitwindow FormHanakiro 60000
sleep 300
close FormHanakiro
SCRIPT
VORKEL_UI_SCRIPT="$work/damaged.txt" xvfb-run -a -s "-screen 0 1280x1024x24" "$build"/bin/hanakiro "$work/damaged"

# Kagiban in each state of its window: no file (as it opens), file chosen,
# ready (password typed twice), after set, after delete; and the password
# dialog that comes when the box is ticked on the encrypted table.
cat >"$work/kagiban.txt" <<SCRIPT
waitwindow Form1 60000
sleep 300
png Form1 $out/kagiban-no-file.png
folder JvDirectoryListBox1 $work/data
file JvFileListBox1 JPDiary.dat
sleep 300
png Form1 $out/kagiban-file-chosen.png
tick CheckBoxPassword on
type MaskEditPassword1 secret
type MaskEditPassword2 secret
sleep 300
png Form1 $out/kagiban-ready.png
click BitBtnAddPassword
answer OK
sleep 300
png Form1 $out/kagiban-after-set.png
tick CheckBoxPassword off
dialogpng $out/kagiban-password-dialog.png
tick CheckBoxPassword on
answer password secret
click BitBtnDeletePassword
answer Yes
# The engine may ask once more for the password the alter just set.
answer password secret
sleep 300
png Form1 $out/kagiban-after-delete.png
quit
SCRIPT
VORKEL_UI_SCRIPT="$work/kagiban.txt" xvfb-run -a -s "-screen 0 1280x1024x24" "$build"/bin/kagiban
ls -1 "$out"
