#!/usr/bin/env python3
"""Writes the hand-made seed inputs of fuzz/corpus/ (the EDS seeds are copies of real files).

Run it again after changing a target's input format; the fuzzers' own finds go to
fuzz/corpus-work/, which git ignores.
"""
import pathlib
import shutil
import struct

root = pathlib.Path(__file__).resolve().parent
corpus = root / "corpus"


def write(target, name, data):
    folder = corpus / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(bytes(data))


# --- sdo_client: mode, download size, then per client frame: answer count, (kind, 8 bytes)...
MUX = 0x01  # kind flag: copy the request's multiplexer
TOGGLE = 0x02  # kind flag: copy the request's toggle bit


def answers(*frames):
    out = [len(frames)]
    for kind, data in frames:
        out += [kind] + list(data) + [0] * (8 - len(data))
    return out


sdo = {
    "upload_expedited": [0, 0] + answers((MUX, [0x43, 0, 0, 0, 0x11, 0x22, 0x33, 0x44])),
    "upload_segmented": [0, 0]
    + answers((MUX, [0x41, 0, 0, 0, 10, 0, 0, 0]))
    + answers((0, [0x00, 1, 2, 3, 4, 5, 6, 7]))
    + answers((0, [0x19, 8, 9, 10])),
    "upload_wrong_toggle": [0, 0]
    + answers((MUX, [0x41, 0, 0, 0, 10, 0, 0, 0]))
    + answers((0, [0x10, 1, 2, 3, 4, 5, 6, 7])),
    "upload_abort": [0, 0] + answers((MUX, [0x80, 0, 0, 0, 0x00, 0x00, 0x02, 0x06])),
    "upload_stale_then_answer": [0, 0]
    + answers((0, [0x43, 0x00, 0x10, 0x00, 1, 2, 3, 4]), (MUX, [0x4B, 0, 0, 0, 5, 6])),
    "upload_foreign_and_short": [0, 0]
    + answers((0x14, [0x43, 0x7A, 0x60, 0, 1, 2, 3, 4]), (0x7C, [0x43, 0x7A, 0x60]),
              (MUX, [0x4F, 0, 0, 0, 9])),
    "upload_segmented_toggle_echo": [0, 0]
    + answers((MUX, [0x40, 0, 0, 0]))
    + answers((TOGGLE, [0x00, 1, 2, 3, 4, 5, 6, 7])) * 3
    + answers((TOGGLE, [0x0D, 1])),
    "download_expedited": [1, 4] + answers((MUX, [0x60, 0, 0, 0])),
    "download_segmented": [1, 20]
    + answers((MUX, [0x60, 0, 0, 0]))
    + answers((0, [0x20]))
    + answers((0, [0x30]))
    + answers((0, [0x20])),
    "download_empty": [1, 0] + answers((MUX, [0x60, 0, 0, 0])) + answers((0, [0x20])),
    "download_segment_abort": [1, 30]
    + answers((MUX, [0x60, 0, 0, 0]))
    + answers((0, [0x20]))
    + answers((MUX, [0x80, 0, 0, 0, 0x00, 0x00, 0x03, 0x05])),
    "download_silent": [1, 9],
    # mode 2 and 3: an honest server with stray frames (count, then 8 bytes each) before answers
    "upload_segmented_strays": [2, 20]
    + [2, 0xCE, 0x85, 0xB9, 0x20, 0x5A, 0x32, 0x98, 0x49, 0x00, 1, 2, 3, 4, 5, 6, 7]
    + [1, 0x10, 1, 2, 3, 4, 5, 6, 7, 0]
    + [1, 0x80, 0x7A, 0x60, 0x00, 0, 0, 0x02, 0x06]
    + [1, 0x43, 0x7A, 0x60, 0x00, 1, 2, 3, 4],
    "download_expedited_strays": [3, 4]
    + [3, 0xA4, 0x7A, 0x60, 0x00, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0,
       0x60, 0x7A, 0x60, 0x01, 0, 0, 0, 0],
}
for name, data in sdo.items():
    write("sdo_client", name, data)


# --- sim_sdo_server: op = arg << 4 | kind
def op(kind, arg=0):
    return [arg << 4 | kind]


def put(obj, value):  # kind 4: well-formed write of kObjects[obj]
    return op(4, obj) + list(struct.pack("<I", value & 0xFFFFFFFF))


def get(obj):  # kind 5: well-formed read
    return op(5, obj)


def raw(*data):  # kind 0, arg 8: an 8-byte request
    return op(0, 8) + list(data) + [0] * (8 - len(data))


def wait(units, power):  # kind 7: units * 10^power ns
    return op(7, power) + [units]


CW, MODE, TARGET, VELOCITY, RATED, MAXTRQ, STATUS, NAME = range(8)
enable = put(CW, 6) + put(CW, 7) + put(CW, 15)
sim = {
    "profile_move": enable + put(MODE, 1) + put(VELOCITY, 4096) + put(TARGET, 10000)
    + put(CW, 0x3F) + get(STATUS) + put(CW, 0x2F) + wait(50, 7) + get(STATUS) + op(10) + [0] * 4,
    "relative_moves": enable + put(MODE, 1) + put(VELOCITY, 1) + put(TARGET, 0x7FFFFFFF)
    + (put(CW, 0x7F) + put(CW, 0x6F)) * 6 + wait(100, 9) + get(STATUS) + op(10) + [0] * 4,
    "homing": enable + put(MODE, 6) + put(CW, 0x1F) + wait(20, 8) + get(STATUS) + wait(20, 8)
    + get(STATUS) + put(CW, 0x0F),
    "segmented_upload": get(NAME) + raw(0x60) + raw(0x70) + raw(0x60) + raw(0x70),
    "segmented_download": raw(0x21, 0x7A, 0x60, 0x00, 4) + raw(0x07, 1, 2, 3, 4)
    + raw(0x21, 0x7A, 0x60, 0x00, 9) + raw(0x00, 1, 2, 3, 4, 5, 6, 7) + raw(0x10, 8),
    "wrong_toggle": raw(0x21, 0x7A, 0x60, 0x00, 14) + raw(0x10, 1, 2, 3, 4, 5, 6, 7),
    "nmt": op(6, 6) + [0x02] + get(STATUS) + op(6, 6) + [0x01] + op(6, 0) + [0x81, 0]
    + op(6, 6) + [0x82] + op(6, 1) + op(6, 2) + [0x81],
    "power_loss": put(CW, 6) + op(8, 0) + get(STATUS) + op(8, 0) + get(STATUS) + op(8, 1) + [2]
    + put(CW, 7) + put(CW, 15) + put(CW, 6),
    "faults": op(8, 2) + [TARGET, 0x00, 0x00, 0x09, 0x08] + put(TARGET, 5) + op(8, 3) + [20]
    + get(STATUS) + op(8, 4) + [1] + get(STATUS) + op(8, 5),
    "others": op(9, 0) + [0x40, 0x41, 0x60] + [0] * 5 + op(9, 1) + [0x43] + [0] * 7
    + raw(0xA0, 0x7A, 0x60) + raw(0xE0),
}
for name, data in sim.items():
    write("sim_sdo_server", name, data)

# --- eds_reader: real files
eds = corpus / "eds_reader"
eds.mkdir(parents=True, exist_ok=True)
shutil.copy(root.parent / "vorn4.eds", eds / "vorn4.eds")
for path in sorted((root.parent / "tests" / "dictionary" / "data").glob("*.eds")):
    shutil.copy(path, eds / path.name)
# The corpus of files from other projects and tool chains (tests/data/eds/SOURCES).
for pattern in ("*.eds", "*.dcf"):
    for path in sorted((root.parent / "tests" / "data" / "eds").glob(pattern)):
        shutil.copy(path, eds / ("corpus_" + path.name))

# --- field_parsing: range choice, then the text
texts = ["90", "-180", " 12 ", "2.5", "1e308", "1e309", "-0", "+.5", "0x10", "3:1",
         "9223372036854775807", "-9223372036854775808", "9223372036854775808", "nan", "inf",
         "1.5e-400", "\t7\n", "1.", ".", "1e", "1e+5", "12abc", "\u00b0", "1" * 400]
for i, text in enumerate(texts):
    write("field_parsing", f"text{i:02}", [i % 5] + list(text.encode()))

# --- candump_log: logs as 'vornctl replay' and 'plot' take them, in candump's three shapes (-L,
# -l with direction flags, the console output with and without time stamps), and lines the reader
# refuses
logs = {
    "log_L": """(1797431780.844943) can0 000#8100
(1797431780.845100) can0 705#00
(1797431780.845200) can0 605#4000100000000000
(1797431780.845400) can0 585#4300100092010200
(1797431780.846000) can0 605#2B40600F00000000
(1797431780.846200) can0 585#6040600000000000
(1797431780.847000) can0 085#1081100000000000
(1797431780.848000) can0 705#05
(1797431780.849000) can0 185#0102030405060708
(1797431780.850000) can0 20000004#0004000000000000
""",
    "log_l_flags": """(000.000000) vcan0 605#4008100000000000 T
(000.001200) vcan0 585#41081000120000000 R
(000.001300) vcan0 605#6000000000000000 T
(000.002000) vcan0 585#00566F726E34205A R
(000.002100) vcan0 605#7000000000000000 T
(000.002900) vcan0 585#15657266616465 R
(000.003000) vcan0 605#80416000000001006 T
""",
    "console": """  can0  605   [8]  40 00 10 00 00 00 00 00
  can0  585   [8]  80 00 10 00 00 00 02 06
  can0  080   [0]
  can0  705   [1]  7F   '.'
(1797431780.844943)  can0  77F   [1]  04
(1797431780.900000)  can0  20000040   [8]  00 00 00 00 00 00 00 00   ERRORFRAME
""",
    "refused": """(1.000000) can0 12345678#00
(1.000000) can0 123#R
(1.000000) can0 123##1001122
(1.x) can0 605#00
(1.000000 can0 605#00
  can0  605   [9]  00

\t
(1797431780.844943) can0 605#2F60600001000000AA
""",
}
for name, text in logs.items():
    write("candump_log", name, text.encode())
