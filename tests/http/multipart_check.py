#!/usr/bin/env python3
"""Parses a multipart/form-data body with Python's standard email parser and
checks every part against the expectation the test wrote as JSON:
{"boundary": ..., "fields": [[name, value], ...],
 "file": {"name": ..., "filename": ..., "type": ..., "path": ...} or null}.
Exits 0 when everything matches, 1 with the reason otherwise."""
import json
import sys
from email import policy
from email.parser import BytesParser


def fail(reason):
    print(reason)
    sys.exit(1)


def main():
    body = open(sys.argv[1], 'rb').read()
    exp = json.load(open(sys.argv[2]))
    raw = (b'MIME-Version: 1.0\r\nContent-Type: multipart/form-data; boundary="'
           + exp['boundary'].encode() + b'"\r\n\r\n' + body)
    msg = BytesParser(policy=policy.HTTP).parsebytes(raw)
    if not msg.is_multipart():
        fail('not multipart')
    if msg.defects:
        fail('defects: %r' % msg.defects)
    parts = list(msg.iter_parts())
    fields = exp['fields']
    wanted = len(fields) + (1 if exp['file'] else 0)
    if len(parts) != wanted:
        fail('%d parts, expected %d' % (len(parts), wanted))
    for part, (name, value) in zip(parts, fields):
        if part.defects:
            fail('part defects: %r' % part.defects)
        got = part.get_param('name', header='content-disposition')
        if got != name:
            fail('field name %r, expected %r' % (got, name))
        payload = part.get_payload(decode=True)
        if payload != value.encode():
            fail('field %r value %r, expected %r' % (name, payload, value))
    if exp['file']:
        f = exp['file']
        part = parts[-1]
        if part.get_param('name', header='content-disposition') != f['name']:
            fail('file field name %r' % part.get_param('name', header='content-disposition'))
        if part.get_filename() != f['filename']:
            fail('filename %r, expected %r' % (part.get_filename(), f['filename']))
        if part.get_content_type() != f['type']:
            fail('content type %r, expected %r' % (part.get_content_type(), f['type']))
        data = open(f['path'], 'rb').read()
        payload = part.get_payload(decode=True)
        if payload != data:
            fail('file bytes differ: %d bytes, expected %d' % (len(payload), len(data)))
    print('ok')


main()
