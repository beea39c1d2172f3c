"""Bare XML parse with Python's expat (a C parser): counts elements and characters of FILE (plain or
gzip). The peer of XmlSaxParse parse. usage: xml_expat_count.py FILE"""
import gzip
import sys
import xml.parsers.expat

path = sys.argv[1]
counts = [0, 0]


def start(name, attrs):
    counts[0] += 1


def chars(data):
    counts[1] += len(data)


parser = xml.parsers.expat.ParserCreate()
parser.buffer_text = True
parser.StartElementHandler = start
parser.CharacterDataHandler = chars
with (gzip.open if path.endswith(".gz") else open)(path, "rb") as f:
    parser.ParseFile(f)
print(f"elements {counts[0]} characters {counts[1]}")
