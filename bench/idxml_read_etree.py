"""Peer of the idXML benchmark: a plain-Python reader of our own (ElementTree's iterparse, elements
freed as they are read) that collects every PeptideHit's sequence. Prints "psms N sha1 H" like
idxml_io load. usage: idxml_read_etree.py FILE"""
import hashlib
import sys
import xml.etree.ElementTree as ET

sha = hashlib.sha1()
psms = 0
for event, element in ET.iterparse(sys.argv[1], events=("end",)):
    tag = element.tag.rsplit("}", 1)[-1]
    if tag == "PeptideHit":
        psms += 1
        sha.update((element.get("sequence", "") + "\n").encode())
    elif tag == "PeptideIdentification":
        element.clear()
print(f"psms {psms} sha1 {sha.hexdigest()}")
