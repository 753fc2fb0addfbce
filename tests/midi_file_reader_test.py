"""Reads an exported update back with an independent Standard MIDI File reader (mido).

Usage: midi_file_reader_test.py NQ480_FLASH FLASH_FILE
Checks the file's shape (format 0, one track, millisecond ticks) and that every SysEx event is
the right packet at the right time, recomputing the packets from the flash file on its own.
"""
import subprocess
import sys
import tempfile
from pathlib import Path

import mido

MAKER = [0x00, 0x31, 0x47]


def non_blank_blocks(srec_path):
    """The flash file's non-blank 32-byte blocks, by a reader of S1/S2/S3 records of our own."""
    image = bytearray(b"\xff" * 98304)
    for line in Path(srec_path).read_text().split():
        kind, body = line[:2], bytes.fromhex(line[2:])
        if kind in ("S7", "S8", "S9"):
            break
        length = {"S1": 2, "S2": 3, "S3": 4}.get(kind)
        if length is None:
            continue
        address = int.from_bytes(body[1:1 + length], "big")
        data = body[1 + length:-1]
        for offset, byte in enumerate(data):
            if address + offset < len(image):
                image[address + offset] = byte
    return [(a, image[a:a + 32]) for a in range(0, len(image), 32)
            if image[a:a + 32] != b"\xff" * 32]


def packet_data(payload):
    """A request packet as mido shows a SysEx message: without its F0 and F7."""
    n = len(payload)
    checksum = ~((n - 1) + sum(payload)) & 0x7F
    return MAKER + [0x00, (n - 1) & 0x7F] + list(payload) + [checksum]


def block_payload(address, block):
    payload = [0x02, address & 0x7F, (address >> 7) & 0x7F, (address >> 14) & 0x7F]
    for byte in block:
        payload += [byte & 0x7F, byte >> 7]
    return payload


def main():
    flash, flash_file = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        out = Path(work) / "update.mid"
        subprocess.run([flash, "export", flash_file, str(out)], check=True, stdout=subprocess.DEVNULL)
        midi = mido.MidiFile(str(out))

    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    expect(midi.type == 0, f"format {midi.type}")
    expect(len(midi.tracks) == 1, f"{len(midi.tracks)} tracks")
    division = midi.ticks_per_beat & 0xFFFF
    frames = 256 - (division >> 8)
    expect(division & 0x8000 and frames * (division & 0xFF) == 1000,
           f"division {division:04X} is not 1000 ticks a second")

    identify = [0x00] + list(b"NQ480 V1.0")
    wanted = [(0, identify), (100, [0x01, 0x00, 0x00]), (500, identify)]
    wanted += [(80, block_payload(a, b)) for a, b in non_blank_blocks(flash_file)]
    wanted += [(100, [0x04, 0x00, 0x00])]

    track = midi.tracks[0]
    expect(track[0].type == "channel_prefix" and track[0].time == 0, f"first event {track[0]}")
    expect(track[-1].type == "end_of_track" and track[-1].time == 0, f"last event {track[-1]}")
    sysex = [m for m in track if m.type == "sysex"]
    expect(len(sysex) == len(wanted) == len(track) - 2,
           f"{len(sysex)} SysEx events of {len(track)}, wanted {len(wanted)}")
    for index, (message, (delta, payload)) in enumerate(zip(sysex, wanted)):
        expect(message.time == delta, f"event {index}: delta {message.time}, wanted {delta}")
        expect(list(message.data) == packet_data(payload), f"event {index}: wrong packet")

    for failure in failures:
        print("FAIL", failure)
    print(f"{1 if not failures else 0} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
