#!/usr/bin/python3
"""vltgen: a second, independent writer of Coffrix .vlt files.

Written from docs/FORMAT.md alone (Python standard library, zlib for the
compressed form of members; PyNaCl, Debian's python3-nacl, for Argon2id and
ChaCha20-Poly1305 in strong files; Python's zstandard, Debian's
python3-zstandard, for the frames of strong version 2), it makes the golden
files in tests/data/vlt: the C++ reader must open what this writer makes. It
writes both formats, classic and strong (--strong), and both compressed
forms, members and frames (--form). Besides well-formed files it can write
members with or without our header subfields (CS: member size, CT: source
modification time), add unknown subfields, record wrong sizes; write facts
frames with unknown, repeated or overlong records and data frames whose
headers break the format's rules; and damage the stream, the strong header
or the strong chunks on purpose.

    vltgen.py OUT.vlt --password PW --seed1 N --seed2 N --content KIND:SIZE:SEED [options]
        writes a classic OUT.vlt and prints its MANIFEST row
    vltgen.py OUT.vlt --strong --password PW --salt HEX --content KIND:SIZE:SEED [options]
        writes a strong OUT.vlt and prints its MANIFEST row
    vltgen.py OUT.vlt --strong --version 2 --password PW --salt HEX --content tree:NAME [options]
        writes a folder: the pax archive of the tree NAME (vltfolders.py)
        in frames, and prints its FOLDERS row
    vltgen.py --self-check
        checks this code against tests/data/vectors.txt and the strong
        format's check values, then opens every file listed in
        tests/data/vlt/MANIFEST and FOLDERS with the small reader below and
        compares the outcome, SHA-256 and time with the row
    vltgen.py --open FILE.vlt... --password PW
        opens each FILE.vlt with that reader and prints its row: the name,
        then outcome | SHA-256 | time
"""

import argparse
import hashlib
import hmac
import io
import math
import os
import re
import struct
import sys
import tarfile
import unicodedata
import zlib

try:
    import nacl.bindings
    import nacl.exceptions
    import nacl.pwhash.argon2id
    import zstandard
    import vltfolders
except ImportError:
    sys.exit("vltgen.py needs PyNaCl and zstandard (Debian: python3-nacl, python3-zstandard); "
             "run it with /usr/bin/python3")

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")

# ---------------------------------------------------------------- generator

M64 = (1 << 64) - 1
RESET_STATE = 0x243F6A8885A308D3
GOLDEN_STEP = 0x9E3779B97F4A7C15


def mix(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return z ^ (z >> 31)


class Generator:
    def __init__(self):
        self.reset()

    def reset(self):
        self.s = RESET_STATE

    def seed(self, x):
        x = float(x)
        if math.isnan(x):
            bits = 0x7FF8000000000000
        else:
            bits = struct.unpack("<Q", struct.pack("<d", x + 0.0))[0]  # -0.0 + 0.0 is +0.0
        self.s = mix(self.s ^ bits)

    def next(self):
        self.s = (self.s + GOLDEN_STEP) & M64
        return (mix(self.s) >> 40) / 16777216.0  # k / 2^24, exact in a double


# ---------------------------------------------------------------- number texts

def number_text(x):
    return "%.15g" % x  # Python's %g follows C's printf


_NUMBER_PREFIX = re.compile(r"[ \t]*([+-]?[0-9]*(?:\.[0-9]*)?)")


def text_number(text):
    m = _NUMBER_PREFIX.match(text)
    body = m.group(1)
    if not any(ch.isdigit() for ch in body):
        return 0.0
    value = float(body)  # correctly rounded
    return 0.0 if math.isinf(value) else value


# ---------------------------------------------------------------- keys

def password_codes(password):
    codes = [ord(ch) for ch in password]
    if not 10 <= len(codes) <= 40:
        raise ValueError("the password must have 10 to 40 characters")
    for code in codes:
        if not (0x20 <= code <= 0x7E or 0xA0 <= code <= 0xFF):
            raise ValueError("password character U+%04X is not accepted" % code)
    return codes


def password_keys(codes):
    """Returns PasswordSum and KeyTable (1001 entries)."""
    n = len(codes)
    psum = sum((i + 1) * codes[i] for i in range(n))
    gen = Generator()
    gen.seed(psum)
    key = [math.floor(gen.next() * psum + (i + 1)) % 256 for i in range(1001)]

    s = [0] + (codes * 101)[:1000]  # s[1..1000]
    for i in range(1, 334):
        s[i], s[3 * i] = s[3 * i], s[i]
    for i in range(500, 0, -1):
        s[i], s[2 * i] = s[2 * i], s[i]

    gen.reset()
    gen.seed(psum)
    for i in range(1, 1001):
        j = round(gen.next() * 1000)  # Python rounds halves to even
        key[i] = s[i] ^ key[j] ^ key[i]
    return psum, key


def mask_table(key, seed1, seed2):
    """mask[c][r] for columns c = 1..10 (mask[0] unused), rows r = 0..1000."""
    mask = [None] * 11
    gen = Generator()
    gen.seed(seed1)
    for c in (1, 3, 5, 7, 9):
        mask[c] = [math.floor(gen.next() * 256) ^ key[r] for r in range(1001)]
    gen.seed(seed2)  # no reset
    for c in (2, 4, 6, 8, 10):
        mask[c] = [math.floor(gen.next() * 256) ^ key[r] for r in range(1001)]
    return mask


# ---------------------------------------------------------------- header

HEADER_SIZE = 45


def header_fields(seed1, seed2):
    return [number_text(seed1)[:15], number_text(seed2)[:15], number_text(seed1 + seed2)[:15]]


def seal_header(key, seed1, seed2):
    fields = header_fields(seed1, seed2)
    if any(len(f) != 15 for f in fields):
        raise ValueError("these seeds do not fill the header fields")
    if text_number(fields[0]) != seed1 or text_number(fields[1]) != seed2:
        raise ValueError("these seeds do not read back from their header fields")
    plain = "".join(fields).encode("latin-1")
    return bytes(key[k + 1] ^ plain[k] for k in range(HEADER_SIZE))


def open_header(key, sealed):
    """The seeds, or None for a wrong password."""
    plain = bytes(key[k + 1] ^ sealed[k] for k in range(HEADER_SIZE)).decode("latin-1")
    seed1, seed2 = text_number(plain[0:15]), text_number(plain[15:30])
    if number_text(seed1 + seed2)[:15] != plain[30:45]:
        return None
    return seed1, seed2


# ---------------------------------------------------------------- block transform

BLOCK_SIZE = 16384


def block_columns(gen):
    while True:
        c = math.floor(gen.next() * 10) + 1
        b = math.floor(gen.next() * 10) + 1
        a = math.floor(gen.next() * 10) + 1
        if c != b and b != a and c != a:
            return c, b, a


def spread(mask):
    """m[col][k] = Mask[col][k mod 1000] for k = 0 .. 16384."""
    return [None] + [[mask[col][k % 1000] for k in range(BLOCK_SIZE + 1)] for col in range(1, 11)]


def encrypt_block(block, m, c, b, a, d):
    n = len(block)
    mc, mb, ma = m[c], m[b], m[a]
    x = [0] + [block[i - 1] ^ mc[i] for i in range(1, n + 1)]
    for i in range(1, n // 2 + 1):
        k = 2 * i
        x[i], x[k] = x[k] ^ mb[i], x[i] ^ mb[k]
    for i in range(n // 3, 0, -1):
        k = 3 * i
        x[i], x[k] = x[k] ^ ma[i], x[i] ^ ma[k]
    return bytes(x[i] ^ ((mb[i] + ma[i] + d) & 255) for i in range(1, n + 1))


def decrypt_block(block, m, c, b, a, d):
    n = len(block)
    mc, mb, ma = m[c], m[b], m[a]
    x = [0] + [block[i - 1] ^ ((mb[i] + ma[i] + d) & 255) for i in range(1, n + 1)]
    for i in range(1, n // 3 + 1):
        k = 3 * i
        x[i], x[k] = x[k] ^ ma[k], x[i] ^ ma[i]
    for i in range(n // 2, 0, -1):
        k = 2 * i
        x[i], x[k] = x[k] ^ mb[k], x[i] ^ mb[i]
    return bytes(x[i] ^ mc[i] for i in range(1, n + 1))


def transform_payload(data, psum, mask, seed2, block_fn):
    gen = Generator()
    gen.seed(seed2 - psum)
    m = spread(mask)
    d = psum % 233 + 11
    out = []
    full = len(data) // BLOCK_SIZE
    for i in range(full + 1):  # the last block may be empty: it still draws
        c, b, a = block_columns(gen)
        out.append(block_fn(data[i * BLOCK_SIZE:(i + 1) * BLOCK_SIZE], m, c, b, a, d))
    return b"".join(out)


def make_vlt(compressed, password, seed1, seed2):
    psum, key = password_keys(password_codes(password))
    header = seal_header(key, seed1, seed2)
    mask = mask_table(key, seed1, seed2)
    return header + transform_payload(compressed, psum, mask, seed2, encrypt_block)


# ---------------------------------------------------------------- strong format

STRONG_MAGIC = b"\x89VLT\r\n\x1a\n"
STRONG_VERSION = 1      # members, as classic files
STRONG_FRAMES_VERSION = 2  # zstd frames
STRONG_VERSIONS = (STRONG_VERSION, STRONG_FRAMES_VERSION)
STRONG_HEADER_SIZE = 69  # magic 8, version 1, opslimit 4, memlimit 8, salt 16, MAC 32
MAC_OFFSET = 37
SALT_SIZE = 16
CHUNK_SIZE = 65536
TAG_SIZE = 16
DEFAULT_OPSLIMIT = 3
DEFAULT_MEMLIMIT = 268435456
OPSLIMIT_MIN, OPSLIMIT_MAX = 1, 16
MEMLIMIT_MIN, MEMLIMIT_MAX = 8388608, 4294967296
KDF_CONTEXT = b"CoffrixV"


def strong_password(password):
    """The password's bytes: NFC, then UTF-8; 10 to 128 code points, no Cc."""
    text = unicodedata.normalize("NFC", password)
    if not 10 <= len(text) <= 128:
        raise ValueError("the password must have 10 to 128 characters")
    for ch in text:
        if unicodedata.category(ch) == "Cc":
            raise ValueError("password character U+%04X is a control character" % ord(ch))
    return text.encode("utf-8")


def cost_in_caps(opslimit, memlimit):
    return OPSLIMIT_MIN <= opslimit <= OPSLIMIT_MAX and MEMLIMIT_MIN <= memlimit <= MEMLIMIT_MAX


def master_key(password_bytes, salt, opslimit, memlimit):
    return nacl.pwhash.argon2id.kdf(32, password_bytes, salt, opslimit=opslimit, memlimit=memlimit)


def subkey(master, ident):
    """crypto_kdf_derive_from_key(32, ident, "CoffrixV", master), as keyed BLAKE2b."""
    return hashlib.blake2b(b"", key=master, digest_size=32,
                           salt=struct.pack("<Q", ident) + bytes(8), person=KDF_CONTEXT + bytes(8)).digest()


def header_mac(header_key, fields):
    return hmac.new(header_key, fields, hashlib.sha256).digest()


def strong_keys(password, salt, opslimit, memlimit):
    """(header key, payload key)."""
    master = master_key(strong_password(password), salt, opslimit, memlimit)
    return subkey(master, 1), subkey(master, 2)


def chunk_nonce(index, last):
    return index.to_bytes(11, "big") + (b"\x01" if last else b"\x00")


def seal_chunk(plain, key, index, last):
    return nacl.bindings.crypto_aead_chacha20poly1305_ietf_encrypt(plain, None, chunk_nonce(index, last), key)


def open_chunk(sealed, key, index, last):
    """The chunk's plain bytes, or None when it does not open."""
    if len(sealed) < TAG_SIZE:
        return None  # PyNaCl would raise ValueError, not CryptoError
    try:
        return nacl.bindings.crypto_aead_chacha20poly1305_ietf_decrypt(sealed, None, chunk_nonce(index, last), key)
    except nacl.exceptions.CryptoError:
        return None


def chunk_layout(compressed, last_at=None, empty_last=False):
    """The plain chunks and, for each, whether it is sealed as the last.
    last_at seals that chunk as the last although more follow; empty_last
    seals every chunk as not the last and adds an empty last chunk after
    them (what a writer that keeps the classic rule of an always-present
    last block would make)."""
    plain = [compressed[i:i + CHUNK_SIZE] for i in range(0, len(compressed), CHUNK_SIZE)] or [b""]
    lasts = [i == len(plain) - 1 for i in range(len(plain))]
    if empty_last:
        assert compressed and len(compressed) % CHUNK_SIZE == 0, "empty-last needs whole chunks"
        lasts[-1] = False
        plain.append(b"")
        lasts.append(True)
    if last_at is not None:
        assert last_at < len(plain) - 1, "last-at names a chunk that more chunks follow"
        lasts[last_at] = True
    return plain, lasts


# Damage to a strong file after its compressed form is made; the stream
# damages (crc, isize, truncate, trailing, no-members) come before sealing.
STRONG_DAMAGE = ("drop-last", "last-at", "empty-last", "swap", "flip", "append", "mac", "cost", "cut")


def make_strong_vlt(compressed, password, salt, opslimit, memlimit, version, damage):
    """The strong file; damage is a list of (kind, argument) from STRONG_DAMAGE."""
    kinds = dict(damage)
    fields = STRONG_MAGIC + struct.pack("<BIQ", version, opslimit, memlimit) + salt
    header_key, payload_key = strong_keys(password, salt, opslimit, memlimit)
    header = bytearray(fields + header_mac(header_key, fields))

    last_at = int(kinds["last-at"]) if "last-at" in kinds else None
    plain, lasts = chunk_layout(compressed, last_at, "empty-last" in kinds)
    chunks = [seal_chunk(p, payload_key, i, last) for i, (p, last) in enumerate(zip(plain, lasts))]

    tail = b""
    cut = None
    for kind, arg in damage:
        if kind == "drop-last":
            assert len(chunks) > 1, "drop-last needs two chunks"
            chunks.pop()
        elif kind == "swap":
            i, j = (int(x) for x in arg.split(":"))
            chunks[i], chunks[j] = chunks[j], chunks[i]
        elif kind == "flip":
            i, at = (int(x) for x in (arg + ":0").split(":")[:2])
            chunk = bytearray(chunks[i])
            chunk[at] ^= 0x01
            chunks[i] = bytes(chunk)
        elif kind == "append":
            tail += bytes.fromhex(arg)
        elif kind == "mac":
            header[MAC_OFFSET] ^= 0x01
        elif kind == "cost":
            # The cost rewritten after the MAC was made, as an edit of the
            # header would leave it: the MAC belongs to the cost before.
            ops, mem = arg.split(":")
            header[9:21] = struct.pack("<IQ", int(ops), size_arg(mem))
        elif kind == "cut":
            cut = int(arg)
    vlt = bytes(header) + b"".join(chunks) + tail
    if cut is None:
        return vlt
    assert cut < len(vlt), "cut: the file is only %d bytes long" % len(vlt)
    return vlt[:cut]


def strong_row_outcome(version, opslimit, memlimit, damage, known=STRONG_VERSIONS):
    """The outcome a reader of the `known` versions must give, from how the
    header and chunks were made (the compressed form's own outcome comes on
    top of a success)."""
    kinds = dict(damage)
    if version not in known:
        return "newer-version"
    if "cost" in kinds:
        ops, mem = kinds["cost"].split(":")
        opslimit, memlimit = int(ops), size_arg(mem)
    if not cost_in_caps(opslimit, memlimit):
        return "damaged"
    if "cut" in kinds and int(kinds["cut"]) < STRONG_HEADER_SIZE:
        return "damaged"
    if "mac" in kinds:
        return "wrong-password"
    return "damaged" if damage else "success"


# ---------------------------------------------------------------- compressed form

def subfield(si, data):
    return si.encode("latin-1") + struct.pack("<H", len(data)) + data


def gzip_member(piece, level, subfields=None, cs_value=None, cs_len=4):
    """One gzip member. subfields=None writes a plain member (no FEXTRA);
    otherwise a list of (SI, data) with the item "CS" standing for our size
    subfield, filled in last with the member's size (or cs_value)."""
    comp = zlib.compressobj(level, zlib.DEFLATED, -15)
    body = comp.compress(piece) + comp.flush()
    trailer = struct.pack("<II", zlib.crc32(piece), len(piece) & 0xFFFFFFFF)
    if subfields is None:
        return b"\x1f\x8b\x08\x00" + b"\x00" * 4 + b"\x00\x03" + body + trailer

    def header(cs_number):
        extra = b""
        for si, data in subfields:
            if si == "CS":
                data = struct.pack("<Q", cs_number)[:cs_len].ljust(cs_len, b"\x00")
            extra += subfield(si, data)
        return b"\x1f\x8b\x08\x04" + b"\x00" * 4 + b"\x00\x03" + struct.pack("<H", len(extra)) + extra

    size = len(header(0)) + len(body) + len(trailer)
    return header(size if cs_value is None else cs_value) + body + trailer


def ct_data(seconds, nanos):
    return struct.pack("<qI", seconds, nanos)


# ---------------------------------------------------------------- compressed form of frames (version 2)

FACTS_MAGIC = 0x184D2A5C
SKIPPABLE_START, SKIPPABLE_MASK = 0x184D2A50, 0xFFFFFFF0
ZSTD_MAGIC = 0xFD2FB528
MAX_FRAME_CONTENT = 8 * 1024 * 1024
MAX_FRAME_INPUT = MAX_FRAME_CONTENT + 64 * 1024  # 8 MiB in raw blocks takes some 200 bytes more
MAX_WINDOW = MAX_FRAME_CONTENT
CONTENT_KINDS = (0, 1)  # CK: one file, a folder's pax archive


def skippable_frame(magic, content, length=None):
    return struct.pack("<II", magic, len(content) if length is None else length) + content


def zstd_frame(piece, level):
    """One standard frame: content size, checksum, no dictionary ID."""
    compressor = zstandard.ZstdCompressor(level=level, write_checksum=True, write_content_size=True,
                                          write_dict_id=False)
    return compressor.compress(piece)


def frame_header(data, pos):
    """The fields of the data frame header at `pos` (RFC 8878, 3.1.1.1), read
    by hand: a dict with length, content_size (None when absent), window,
    dict_id and checksum. Raises ValueError for bytes that are no frame
    header, cut short or not."""
    def take(n):
        if pos + at[0] + n > len(data):
            raise ValueError("a frame header cut short")
        value = int.from_bytes(data[pos + at[0]:pos + at[0] + n], "little")
        at[0] += n
        return value
    at = [0]
    magic = take(4)
    if magic & SKIPPABLE_MASK == SKIPPABLE_START:
        raise ValueError("a skippable frame where a data frame belongs")
    if magic != ZSTD_MAGIC:
        raise ValueError("no frame magic")
    fhd = take(1)
    if fhd & 0x08:
        raise ValueError("the reserved bit of a frame header is set")
    single = bool(fhd & 0x20)
    window = None
    if not single:
        descriptor = take(1)
        log = 10 + (descriptor >> 3)
        window = (1 << log) + ((1 << log) >> 3) * (descriptor & 7)
    dict_id = take((0, 1, 2, 4)[fhd & 3])
    size_flag = fhd >> 6
    content_size = None
    if size_flag == 0 and single:
        content_size = take(1)
    elif size_flag == 1:
        content_size = take(2) + 256
    elif size_flag in (2, 3):
        content_size = take(4 * (size_flag - 1))
    if single:
        window = content_size
    return {"length": at[0], "content_size": content_size, "window": window, "dict_id": dict_id,
            "checksum": bool(fhd & 0x04)}


def make_frame_header(content_size, window_log=None, dict_id=0, checksum=True):
    """A data frame header; window_log None makes a single segment (the
    window is the content), which needs a content size."""
    single = window_log is None
    assert content_size is not None or not single, "a single segment needs a content size"
    if content_size is None:
        size_flag, size_bytes, stored = 0, 0, 0
    elif single and content_size < 256:
        size_flag, size_bytes, stored = 0, 1, content_size
    elif 256 <= content_size < 65536 + 256:
        size_flag, size_bytes, stored = 1, 2, content_size - 256
    elif content_size < 1 << 32:
        size_flag, size_bytes, stored = 2, 4, content_size
    else:
        size_flag, size_bytes, stored = 3, 8, content_size
    dict_flag = 3 if dict_id else 0
    fhd = size_flag << 6 | (0x20 if single else 0) | (0x04 if checksum else 0) | dict_flag
    header = struct.pack("<IB", ZSTD_MAGIC, fhd)
    if not single:
        header += bytes([(window_log - 10) << 3])
    if dict_id:
        header += struct.pack("<I", dict_id)
    return header + stored.to_bytes(size_bytes, "little")


def rebuild_frame(frame, **fields):
    """`frame` (one that zstd_frame made) under a header with other fields:
    content_size, window_log, dict_id, checksum; its blocks unchanged. The
    checksum stays after the blocks unless checksum=False."""
    h = frame_header(frame, 0)
    blocks = frame[h["length"]:len(frame) - 4]
    made = {"content_size": h["content_size"], "window_log": None, "dict_id": 0, "checksum": True}
    made.update(fields)
    return make_frame_header(**made) + blocks + (frame[-4:] if made["checksum"] else b"")


# Damage to the compressed form of frames, before it is sealed; with the
# damage to members that also applies here (trailing, truncate, no-members),
# these make a version 2 file damaged.
FRAME_DAMAGE = ("frame-size", "frame-checksum", "skippable", "no-facts", "facts-after", "dict-id",
                "no-content-size", "content-size", "no-checksum", "window")


# ---------------------------------------------------------------- contents

WORDS = ("cipher ", "block ", "file ", "the ", "password ", "of ", "and ", "mask ",
         "table ", "seed ", "header\n", "a ", "member ", "stream ", "golden ", "time ")


def content(kind, size, seed):
    """Reproducible contents from a seed alone (no file of this machine)."""
    stream = hashlib.shake_256(("%s:%d" % (kind, seed)).encode()).digest
    if kind == "noise":
        return stream(size)
    if kind == "text":
        # Word salad with numbers: compresses about 3:1 like ordinary text.
        rnd = stream(size)
        out, i = [], 0
        total = 0
        while total < size:
            word = WORDS[rnd[i % size] % len(WORDS)]
            if rnd[(i + 1) % size] % 5 == 0:
                word = "%d %s" % (rnd[(i + 2) % size] * 397 + i % 1000, word)
            out.append(word)
            total += len(word)
            i += 3
        return "".join(out).encode()[:size]
    if kind == "patchy":
        # Every 64 KiB: 12 KiB of noise, then 52 KiB of one repeated byte.
        # 8 MiB of it compresses to about 1.5 MiB.
        noise = stream(size // 65536 * 12288 + 12288)
        out, n = bytearray(), 0
        while len(out) < size:
            out += noise[n * 12288:(n + 1) * 12288]
            out += bytes([noise[n] | 1]) * (65536 - 12288)
            n += 1
        return bytes(out[:size])
    if kind == "lines":
        # Numbered lines: zstd makes about 45:1 of them, so that sources of
        # several pieces make small files.
        return b"".join(b"line %d of the golden frames\n" % i for i in range(size // 20 + 1))[:size]
    if kind == "blocks":
        # Every 4 KiB a numbered line, then zeros: zstd makes some 8 KB of
        # 8 MiB, so that the largest frame makes a small file.
        out = bytearray()
        while len(out) < size:
            line = b"block %d of the golden frames\n" % (len(out) // 4096)
            out += line + bytes(4096 - len(line))
        return bytes(out[:size])
    if kind == "empty":
        return b""
    raise ValueError("unknown content kind " + kind)


def edge_content(size, noise_bytes, changes):
    """Noise, then a repeated pattern with `changes` single bytes altered:
    the two numbers steer the compressed size to the byte, so that a member
    can be made to end just past a point where a reader looks at it."""
    data = bytearray(hashlib.shake_256(b"edge:1").digest(noise_bytes))
    data += (b"abcabcabd" * (size // 9 + 1))[noise_bytes:size]
    for j in range(changes):
        data[noise_bytes + 100000 + j * 300000] = ord("z")
    return bytes(data)


# ---------------------------------------------------------------- reader (self-check)

def read_members(stream):
    """(content, mtime or None) or raises ValueError for a damaged stream.
    Decodes members in order, ignoring CS; reads CT from the first member."""
    if not stream:
        raise ValueError("no member")
    pos, pieces, mtime = 0, [], None
    while pos < len(stream):
        if pos == 0:
            mtime = first_member_time(stream)
        d = zlib.decompressobj(31)
        try:
            piece = d.decompress(stream[pos:], 8 * 1024 * 1024 + 1)
        except zlib.error as e:
            raise ValueError(str(e))
        if not d.eof or len(piece) > 8 * 1024 * 1024:
            raise ValueError("truncated member or content over 8 MiB")
        pieces.append(piece)
        pos = len(stream) - len(d.unused_data)
    return b"".join(pieces), mtime


def first_member_time(stream):
    if len(stream) < 12 or not stream[3] & 0x04:
        return None
    xlen = struct.unpack_from("<H", stream, 10)[0]
    extra, i, found = stream[12:12 + xlen], 0, None
    while i < len(extra):
        # Subfields that do not fill the extra field exactly: none counts.
        if i + 4 > len(extra):
            return None
        si, n = extra[i:i + 2], struct.unpack_from("<H", extra, i + 2)[0]
        if i + 4 + n > len(extra):
            return None
        if si == b"CT" and n == 12 and found is None:
            seconds, nanos = struct.unpack_from("<qI", extra, i + 4)
            if nanos < 1000000000:
                found = seconds, nanos
        i += 4 + n
    return found


class NewerVersion(Exception):
    """A stream a newer writer made: a kind of content this reader does not know."""


def read_facts(stream):
    """(facts, where the data frames begin): facts is a dict of time, kind
    and size (CZ), each None when absent. Raises ValueError for a damaged
    facts frame, NewerVersion for a CK this reader does not know."""
    if len(stream) < 8 or struct.unpack_from("<I", stream, 0)[0] != FACTS_MAGIC:
        raise ValueError("no facts frame first")
    length = struct.unpack_from("<I", stream, 4)[0]
    if 8 + length > len(stream):
        raise ValueError("the facts frame is cut short")
    records, i = stream[8:8 + length], 0
    time = kind = size = None
    while i < len(records):
        if i + 4 > len(records):
            raise ValueError("a record's head runs past the facts frame")
        si, n = records[i:i + 2], struct.unpack_from("<H", records, i + 2)[0]
        if i + 4 + n > len(records):
            raise ValueError("a record runs past the facts frame")
        data = records[i + 4:i + 4 + n]
        # Of two records of one kind that can be read, the first counts.
        if si == b"CT" and n == 12 and time is None:
            seconds, nanos = struct.unpack("<qI", data)
            if nanos < 1000000000:
                time = seconds, nanos
        elif si == b"CK" and n == 1 and kind is None:
            kind = data[0]
        elif si == b"CZ" and n == 8 and size is None:
            size = struct.unpack("<Q", data)[0]
        i += 4 + n
    if kind is not None and kind not in CONTENT_KINDS:
        raise NewerVersion("content kind %d" % kind)
    return {"time": time, "kind": 0 if kind is None else kind, "size": size}, 8 + length


def frame_end(stream, pos, header):
    """Where the data frame at `pos` ends, found from its block headers
    (RFC 8878, 3.1.1.2) without decoding it."""
    at = pos + header["length"]
    while True:
        if at + 3 > len(stream):
            raise ValueError("a block header cut short")
        block = int.from_bytes(stream[at:at + 3], "little")
        kind, size = (block >> 1) & 3, block >> 3
        if kind == 3:
            raise ValueError("a reserved block type")
        at += 3 + (1 if kind == 1 else size)  # an RLE block holds one byte
        if at - pos > MAX_FRAME_INPUT:
            raise ValueError("a frame longer than any writer makes")
        if block & 1:
            break
    at += 4 if header["checksum"] else 0
    if at - pos > MAX_FRAME_INPUT:
        raise ValueError("a frame longer than any writer makes")
    if at > len(stream):
        raise ValueError("a frame cut short")
    return at


def read_frames(stream):
    """(content, mtime or None) or raises ValueError for a damaged stream,
    NewerVersion for a stream of a newer writer. Each data frame's header is
    checked before it is decoded; its end comes from its block headers, and
    zstandard decodes it alone and checks its checksum."""
    facts, pos = read_facts(stream)
    decompressor = zstandard.ZstdDecompressor(max_window_size=MAX_WINDOW)
    pieces = []
    while pos < len(stream):
        h = frame_header(stream, pos)
        if h["content_size"] is None:
            raise ValueError("a frame without a content size")
        if h["content_size"] > MAX_FRAME_CONTENT:
            raise ValueError("a frame of more than 8 MiB")
        if h["dict_id"]:
            raise ValueError("a frame with a dictionary ID")
        if not h["checksum"]:
            raise ValueError("a frame without a checksum")
        if h["window"] > MAX_WINDOW:
            raise ValueError("a window above 8 MiB")
        end = frame_end(stream, pos, h)
        try:
            piece = decompressor.decompress(stream[pos:end])
        except zstandard.ZstdError as e:
            raise ValueError(str(e))
        if len(piece) != h["content_size"]:
            raise ValueError("a frame that decodes to another length than it says")
        pieces.append(piece)
        pos = end
    if not pieces:
        raise ValueError("no data frame")
    return b"".join(pieces), facts["time"]


def open_vlt(vlt, password, known=STRONG_VERSIONS):
    """(outcome, content, mtime) as the MANIFEST records them, by a reader of
    the `known` strong versions."""
    if vlt[:len(STRONG_MAGIC)] == STRONG_MAGIC:
        return open_strong(vlt, password, known)
    psum, key = password_keys(password_codes(password))
    if len(vlt) < HEADER_SIZE:
        return "damaged", None, None  # too short to hold a header, whatever the password
    seeds = open_header(key, vlt[:HEADER_SIZE])
    if seeds is None:
        return "wrong-password", None, None
    mask = mask_table(key, *seeds)
    stream = transform_payload(vlt[HEADER_SIZE:], psum, mask, seeds[1], decrypt_block)
    try:
        data, mtime = read_members(stream)
    except ValueError:
        return "damaged", None, None
    return "success", data, mtime


def open_strong(vlt, password, known=STRONG_VERSIONS):
    """open_vlt for a file that starts with the strong magic."""
    damaged = "damaged", None, None
    if len(vlt) <= len(STRONG_MAGIC):
        return damaged
    version = vlt[8]
    if version not in known:
        return "newer-version", None, None
    if len(vlt) < STRONG_HEADER_SIZE:
        return damaged
    opslimit, memlimit = struct.unpack_from("<IQ", vlt, 9)
    if not cost_in_caps(opslimit, memlimit):
        return damaged  # before any key is derived
    header_key, payload_key = strong_keys(password, vlt[21:37], opslimit, memlimit)
    if not hmac.compare_digest(header_mac(header_key, vlt[:MAC_OFFSET]), vlt[MAC_OFFSET:STRONG_HEADER_SIZE]):
        return "wrong-password", None, None

    payload = vlt[STRONG_HEADER_SIZE:]
    step = CHUNK_SIZE + TAG_SIZE
    sealed = [payload[i:i + step] for i in range(0, len(payload), step)]
    if not sealed or len(sealed[-1]) < TAG_SIZE or (len(sealed[-1]) == TAG_SIZE and len(sealed) > 1):
        return damaged
    plain = []
    for i, chunk in enumerate(sealed):
        opened = open_chunk(chunk, payload_key, i, i == len(sealed) - 1)
        if opened is None:
            return damaged
        plain.append(opened)
    try:
        if version == STRONG_FRAMES_VERSION:
            data, mtime = read_frames(b"".join(plain))
        else:
            data, mtime = read_members(b"".join(plain))
    except NewerVersion:
        return "newer-version", None, None
    except ValueError:
        return damaged
    return "success", data, mtime


def time_text(mtime):
    return "-" if mtime is None else "%d.%09d" % mtime


# ---------------------------------------------------------------- self-check

def manifest_rows(name):
    """Each row of tests/data/vlt/NAME, split into columns, with what the
    reader below makes of its file and password."""
    vlt_dir = os.path.join(DATA, "vlt")
    with open(os.path.join(vlt_dir, name), encoding="utf-8") as f:
        lines = f.read().split("\n")
    for line in lines:
        if not line or line.startswith("#"):
            continue
        cols = line.split(" | ")
        with open(os.path.join(vlt_dir, cols[0]), "rb") as g:
            yield cols, open_vlt(g.read(), cols[1])


def self_check():
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append("%s: got %s, want %s" % (what, got, want))

    job = {}

    def check_job():
        codes = password_codes(job["password"])
        psum, key = password_keys(codes)
        s1, s2 = float(job["seed1"]), float(job["seed2"])
        mask = mask_table(key, s1, s2)
        name = job["password"]
        expect(name + " PasswordSum", str(psum), job["PasswordSum"])
        expect(name + " KeyTable", hashlib.sha256(bytes(key)).hexdigest(), job["KeyTable"])
        expect(name + " MaskTable", hashlib.sha256(b"".join(bytes(mask[c]) for c in range(1, 11))).hexdigest(),
               job["MaskTable"])
        sealed = seal_header(key, s1, s2)
        expect(name + " Header", sealed.hex(), job["Header"])
        expect(name + " opens", open_header(key, sealed), (s1, s2))
        block = bytes((7 * i + 3) % 256 for i in range(BLOCK_SIZE))
        plain = block + block + block[:1000]
        payload = transform_payload(plain, psum, mask, s2, encrypt_block)
        expect(name + " Payload", hashlib.sha256(payload).hexdigest(), job["Payload"])
        expect(name + " decrypts", transform_payload(payload, psum, mask, s2, decrypt_block) == plain, True)

    with open(os.path.join(DATA, "vectors.txt"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    for line in lines + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if job:
                check_job()
                job = {}
            continue
        word, _, rest = line.partition(" ")
        if word == "random":
            values = rest.split()
            gen = Generator()
            if values[0] != "reset":
                gen.seed(float(values[0]))
            got = [str(int(gen.next() * 16777216)) for _ in range(5)]
            expect("random " + values[0], got, values[1:])
        else:
            job[word] = rest

    # The strong format's check values: Argon2id, and a subkey by BLAKE2b.
    expect("Argon2id check value",
           master_key(strong_password("correct horse battery"), bytes(range(1, 17)), 3, 268435456).hex(),
           "612750c8edf6c62ccae804072c80b2d791b9a00db2d6459eb7e1e944c788405e")
    expect("subkey check value", subkey(bytes(range(32)), 2).hex(),
           "891c6a2fe3253fd94c838e74fb35c08007b11dc27305f7682b3d12776015d283")

    # Every row is that of a reader of both strong versions, as Coffrix's
    # jobs are.
    rows = 0
    for cols, (outcome, data, mtime) in manifest_rows("MANIFEST"):
        got = [outcome, "-" if data is None else hashlib.sha256(data).hexdigest()]
        if len(cols) == 5:
            got.append(time_text(mtime) if outcome == "success" else "-")
        expect(cols[0] + " with '" + cols[1] + "'", got, cols[2:])
        rows += 1

    # FOLDERS: the frames open to the recorded archive and time, and
    # tarfile reads every archive that a folder reader must restore.
    folder_rows = 0
    for cols, (outcome, data, mtime) in manifest_rows("FOLDERS"):
        what = cols[0] + " with '" + cols[1] + "'"
        expect(what, [outcome, "-" if data is None else hashlib.sha256(data).hexdigest(), time_text(mtime)],
               ["success"] + cols[3:])
        if outcome == "success" and cols[2] == "success":
            try:
                with tarfile.open(fileobj=io.BytesIO(data), mode="r:") as tar:
                    tar.getmembers()
            except tarfile.TarError as e:
                failures.append("%s: tarfile cannot read its archive: %s" % (what, e))
        folder_rows += 1

    for failure in failures:
        print("FAIL " + failure)
    print("self-check: vectors, strong check values, %d MANIFEST rows and %d FOLDERS rows, %d failure(s)"
          % (rows, folder_rows, len(failures)))
    return 1 if failures else 0


# ---------------------------------------------------------------- writing a file

def size_arg(text):
    units = {"K": 1024, "M": 1024 * 1024}
    if text[-1:].upper() in units:
        return int(text[:-1]) * units[text[-1:].upper()]
    return int(text)


def member_list(text, count):
    return range(count) if text == "all" else [int(text)]


def build_stream(data, args):
    """The compressed form of `data` with the options' subfields and damage."""
    pieces = [data[i:i + args.piece_size] for i in range(0, len(data), args.piece_size)] or [b""]
    count = len(pieces)

    layouts = []
    for m in range(count):
        if args.plain:
            layouts.append(None)
            continue
        fields = [("CS", None)]
        if m == 0 and args.mtime is not None:
            fields.append(("CT", ct_data(args.mtime, args.mtime_ns)))
        layouts.append(fields)
    for option in args.extra_subfield:
        which, where, si, hexdata = option.split(":")
        assert len(si.encode("latin-1")) == 2, "a subfield ID is two characters"
        for m in member_list(which, count):
            item = (si, bytes.fromhex(hexdata))
            if where == "front":
                layouts[m].insert(0, item)
            elif where == "after-cs":
                layouts[m].insert([f[0] for f in layouts[m]].index("CS") + 1, item)
            else:
                layouts[m].append(item)

    cs_len = {}
    for option in args.cs_len:
        m, n = option.split(":")
        cs_len[int(m)] = int(n)
    members = [gzip_member(p, args.level, layouts[m], cs_len=cs_len.get(m, 4)) for m, p in enumerate(pieces)]

    def pad(m, gap):
        # An unknown subfield "Zp" at the back of the member makes up the
        # gap (4 bytes of its own, the rest zeros), whatever zlib made.
        xlen = struct.unpack_from("<H", members[m], 10)[0]
        assert 4 <= gap and xlen + gap <= 65535, "member %d is %d bytes short, which no subfield fills" % (m, gap)
        layouts[m].append(("Zp", bytes(gap - 4)))
        members[m] = gzip_member(pieces[m], args.level, layouts[m], cs_len=cs_len.get(m, 4))

    if args.pad_members is not None:
        for m in range(count):
            pad(m, args.pad_members - len(members[m]))
    if args.pad_to is not None:
        pad(count - 1, args.pad_to - sum(len(x) for x in members))
        assert sum(len(x) for x in members) == args.pad_to

    # Wrong CS values keep the member's length (the field stays 4 bytes).
    for option in args.cs_value:
        which, what = option.split(":")
        m = int(which)
        sizes = [len(x) for x in members]
        value = {
            "small": sizes[m] - 1,
            "large": sizes[m] + 1,
            "zero": 0,
            "past-end": sum(sizes[m:]) + 1,
            "two-members": sizes[m] + sizes[m + 1] if m + 1 < count else None,
        }.get(what)
        value = int(what) if value is None else value
        members[m] = gzip_member(pieces[m], args.level, layouts[m], cs_value=value, cs_len=cs_len.get(m, 4))
        assert len(members[m]) == sizes[m]

    damaged = False
    for option in args.damage:
        kind, _, arg = option.partition(":")
        if kind in STRONG_DAMAGE:
            continue  # to the strong file, once sealed
        damaged = True
        if kind in ("crc", "isize"):
            m = int(arg)
            at = len(members[m]) - (8 if kind == "crc" else 4)
            member = bytearray(members[m])
            member[at] ^= 0x01
            members[m] = bytes(member)
        elif kind == "truncate":
            members[-1] = members[-1][:-int(arg)]
        elif kind == "trailing":
            members.append(bytes.fromhex(arg))
        elif kind == "no-members":
            members = []
        else:
            raise ValueError("unknown damage " + kind)
    return b"".join(members), count, damaged


def build_frames(data, args):
    """The compressed form of frames of `data`, with the options' records and
    damage: (stream, data frames, the outcome a reader must give, the time
    it must restore or None)."""
    pieces = [data[i:i + args.piece_size] for i in range(0, len(data), args.piece_size)] or [b""]
    frames = [zstd_frame(p, args.level) for p in pieces]

    records = []
    if args.mtime is not None:
        records.append(subfield("CT", ct_data(args.mtime, args.mtime_ns)))
    records.append(subfield("CK", bytes([args.kind])))
    if args.cz != "none":
        records.append(subfield("CZ", struct.pack("<Q", len(data) if args.cz is None else int(args.cz))))
    for option in args.record:
        where, si, hexdata = option.split(":")
        assert len(si.encode("latin-1")) == 2, "a record ID is two characters"
        item = subfield(si, bytes.fromhex(hexdata))
        if where == "front":
            records.insert(0, item)
        else:
            records.append(item)

    after = [[] for _ in frames]  # skippable frames after each data frame
    tail, cut, no_facts, facts_after = b"", 0, False, None
    damaged = False
    for option in args.damage:
        kind, _, arg = option.partition(":")
        if kind in STRONG_DAMAGE:
            continue  # to the strong file, once sealed
        damaged = True
        parts = arg.split(":")
        n = int(parts[0]) if parts[0].isdigit() else None
        if kind == "frame-size":
            frames[n] = rebuild_frame(frames[n], content_size=len(pieces[n]) + int(parts[1]))
        elif kind == "frame-checksum":
            frames[n] = frames[n][:-1] + bytes([frames[n][-1] ^ 0x01])
        elif kind == "skippable":
            after[n].append(skippable_frame(SKIPPABLE_START, b"skip"))
        elif kind == "no-facts":
            no_facts = True
        elif kind == "facts-after":
            facts_after = n
        elif kind == "dict-id":
            frames[n] = rebuild_frame(frames[n], dict_id=0x434F4646)
        elif kind == "no-content-size":
            frames[n] = rebuild_frame(frames[n], content_size=None,
                                      window_log=max(10, (len(pieces[n]) - 1).bit_length()))
        elif kind == "content-size":
            frames[n] = rebuild_frame(frames[n], content_size=size_arg(parts[1]))
        elif kind == "no-checksum":
            frames[n] = rebuild_frame(frames[n], checksum=False)
        elif kind == "window":
            frames[n] = rebuild_frame(frames[n], window_log=int(parts[1]))
        elif kind == "trailing":
            tail += bytes.fromhex(arg)
        elif kind == "truncate":
            cut = int(arg)
        elif kind == "no-members":
            frames, after = [], []
        else:
            raise ValueError("damage %s is not for frames" % kind)

    def assemble():
        facts = skippable_frame(FACTS_MAGIC, b"".join(records), args.facts_length)
        out = b"" if no_facts or facts_after is not None else facts
        for i, frame in enumerate(frames):
            out += frame + b"".join(after[i])
            if facts_after == i:
                out += facts
        out += tail
        return out[:len(out) - cut]

    stream = assemble()
    if args.pad_to is not None:
        # An unknown record "Zp" at the back of the facts frame makes up the
        # gap (4 bytes of its own, the rest zeros).
        gap = args.pad_to - len(stream)
        assert 4 <= gap <= 4 + 65535, "the stream is %d bytes short, which no record fills" % gap
        records.append(subfield("Zp", bytes(gap - 4)))
        stream = assemble()
        assert len(stream) == args.pad_to

    # What a reader meets first decides: the facts frame, then the frames.
    facts_damaged = no_facts or facts_after is not None or args.facts_length is not None
    if facts_damaged:
        assert args.facts_length is None or args.facts_length < len(b"".join(records)), \
            "--facts-length must cut a record"
        outcome = "damaged"
    elif args.kind not in CONTENT_KINDS:
        outcome = "newer-version"
    else:
        outcome = "damaged" if damaged else "success"

    time = None
    for item in records:
        if item[:2] == b"CT" and len(item) == 16 and time is None:
            seconds, nanos = struct.unpack("<qI", item[4:])
            if nanos < 1000000000:
                time = seconds, nanos
    return stream, len(frames), outcome, time


def open_files(paths, password):
    """--open: the row of what the reader makes of each file."""
    for path in paths:
        with open(path, "rb") as f:
            outcome, data, mtime = open_vlt(f.read(), password)
        row = [os.path.basename(path), outcome, "-" if data is None else hashlib.sha256(data).hexdigest()]
        row.append(time_text(mtime) if outcome == "success" else "-")
        print(" | ".join(row))
    return 0


def main():
    parser = argparse.ArgumentParser(epilog=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("output", nargs="?", help="the .vlt to write")
    parser.add_argument("--self-check", action="store_true")
    parser.add_argument("--open", metavar="FILE", nargs="+",
                        help="read each FILE and print its name | outcome | SHA-256 | time")
    parser.add_argument("--password", help="classic: 10 to 40 Latin-1 characters; strong: 10 to 128 "
                        "characters, taken in NFC (the row keeps them as given)")
    parser.add_argument("--seed1", type=float, help="classic only")
    parser.add_argument("--seed2", type=float, help="classic only")
    parser.add_argument("--strong", action="store_true", help="write the strong format")
    parser.add_argument("--salt", help="strong: the salt, 16 bytes in hex")
    parser.add_argument("--opslimit", type=int, help="strong: Argon2id passes, default %d" % DEFAULT_OPSLIMIT)
    parser.add_argument("--memlimit", type=size_arg,
                        help="strong: Argon2id memory in bytes (or with K or M), default %d" % DEFAULT_MEMLIMIT)
    parser.add_argument("--version", type=int, help="strong: the version byte, default %d" % STRONG_VERSION)
    parser.add_argument("--form", choices=("members", "frames"),
                        help="the compressed form: gzip members (classic files, strong version 1) or zstd\n"
                        "frames (strong version 2); default: frames for strong versions from 2 on")
    parser.add_argument("--reader-versions", default=",".join(str(v) for v in STRONG_VERSIONS),
                        help="strong: the versions the row's reader knows, default %(default)s")
    parser.add_argument("--content", help="KIND:SIZE:SEED, KIND one of text, noise, patchy, lines, blocks,\n"
                        "empty; "
                        "SIZE in bytes or with K or M; or edge:SIZE:NOISE+CHANGES;\n"
                        "or tree:NAME, the pax archive of a folder (tests/tools/vltfolders.py), in frames\n"
                        "with CK 1 and the folder's time")
    parser.add_argument("--piece-size", type=size_arg, default=1024 * 1024, help="default 1M")
    parser.add_argument("--level", type=int, help="zlib level, default 6; zstd level for frames, default 3")
    parser.add_argument("--plain", action="store_true", help="members without our subfields (no FEXTRA)")
    parser.add_argument("--mtime", type=int, help="CT seconds since 1970 (first member, or the facts frame)")
    parser.add_argument("--mtime-ns", type=int, default=0, help="CT nanoseconds, written as given")
    parser.add_argument("--extra-subfield", action="append", default=[],
                        help="MEMBER|all:front|after-cs|back:ID:HEXDATA, an unknown subfield")
    parser.add_argument("--cs-value", action="append", default=[],
                        help="MEMBER:small|large|zero|past-end|two-members|NUMBER, a wrong CS")
    parser.add_argument("--cs-len", action="append", default=[], help="MEMBER:LEN, CS with another length")
    parser.add_argument("--pad-members", type=size_arg,
                        help="SIZE: an unknown subfield in each member makes it this long")
    parser.add_argument("--pad-to", type=size_arg,
                        help="SIZE: an unknown subfield in the last member, or an unknown record in the\n"
                        "facts frame, makes the compressed form this long")
    parser.add_argument("--kind", type=int, help="frames: CK, default 0 (one file), 1 for a tree")
    parser.add_argument("--cz", help="frames: CZ, default the content's length; none leaves it out")
    parser.add_argument("--record", action="append", default=[],
                        help="frames: front|back:ID:HEXDATA, another record in the facts frame")
    parser.add_argument("--facts-length", type=int, help="frames: the facts frame's length field, a lie")
    parser.add_argument("--damage", action="append", default=[],
                        help="the compressed form: crc:MEMBER, isize:MEMBER, truncate:BYTES, trailing:HEX,\n"
                        "no-members (none at all);\n"
                        "frames: frame-size:FRAME:DELTA (a content size that is off by DELTA),\n"
                        "frame-checksum:FRAME, skippable:FRAME (a skippable frame after it), no-facts,\n"
                        "facts-after:FRAME, dict-id:FRAME, no-content-size:FRAME, content-size:FRAME:SIZE,\n"
                        "no-checksum:FRAME, window:FRAME:LOG, and trailing, truncate, no-members;\n"
                        "strong files: drop-last (the last chunk; the file ends at a chunk edge),\n"
                        "last-at:CHUNK (sealed as the last, more follow), swap:CHUNK:CHUNK,\n"
                        "flip:CHUNK[:BYTE] (a bit of that byte, default 0), append:HEX (after the last chunk),\n"
                        "empty-last (every chunk sealed as not last, then an empty last chunk;\n"
                        "needs whole chunks), mac (a bit of the MAC), cost:OPS:MEM (written\n"
                        "after the MAC was made), cut:BYTES (the file cut to this length, 9 or more)")
    args = parser.parse_args()

    if args.self_check:
        return self_check()
    if args.open:
        if not args.password:
            parser.error("--open needs --password")
        return open_files(args.open, args.password)
    damage = [(kind, arg) for kind, _, arg in (d.partition(":") for d in args.damage) if kind in STRONG_DAMAGE]
    if args.strong:
        if not (args.output and args.password and args.salt and args.content):
            parser.error("OUT.vlt, --password, --salt and --content are required")
        if args.seed1 is not None or args.seed2 is not None:
            parser.error("strong files have no seeds")
        salt = bytes.fromhex(args.salt)
        if len(salt) != SALT_SIZE:
            parser.error("--salt takes 16 bytes")
        opslimit = DEFAULT_OPSLIMIT if args.opslimit is None else args.opslimit
        memlimit = DEFAULT_MEMLIMIT if args.memlimit is None else args.memlimit
        version = STRONG_VERSION if args.version is None else args.version
        if any(kind == "cut" and int(arg) <= len(STRONG_MAGIC) for kind, arg in damage):
            parser.error("cut: a strong file keeps its magic and version byte")
        form = args.form or ("frames" if version >= STRONG_FRAMES_VERSION else "members")
        known = tuple(int(v) for v in args.reader_versions.split(","))
    else:
        if not (args.output and args.password and args.seed1 is not None and args.seed2 is not None
                and args.content):
            parser.error("OUT.vlt, --password, --seed1, --seed2 and --content are required")
        if args.salt or args.opslimit is not None or args.memlimit is not None or args.version is not None \
                or damage:
            parser.error("--salt, --opslimit, --memlimit, --version and these damages are for --strong files")
        if args.form == "frames":
            parser.error("classic files hold members")
        form = "members"
    if args.plain and (args.mtime is not None or args.extra_subfield or args.cs_value or args.cs_len
                       or args.pad_to is not None or args.pad_members is not None):
        parser.error("--plain members carry no subfields")
    if form == "frames" and (args.plain or args.extra_subfield or args.cs_value or args.cs_len
                             or args.pad_members is not None):
        parser.error("--plain, --extra-subfield, --cs-value, --cs-len and --pad-members are for members")
    kind, size, seed = (args.content.split(":") + ["0", "0"])[:3]
    tree_outcome = "success"
    if kind == "tree":
        if form != "frames":
            parser.error("a tree goes in frames")
        data, tree_outcome, root_time, _ = vltfolders.archive(size)
        if args.mtime is None:
            args.mtime, args.mtime_ns = root_time
    if args.kind is None:
        args.kind = 1 if kind == "tree" else 0
    if form == "members" and (args.record or args.facts_length is not None or args.kind != 0 or args.cz
                              or any(d.partition(":")[0] in FRAME_DAMAGE for d in args.damage)):
        parser.error("--record, --facts-length, --kind, --cz and these damages are for frames")
    if args.level is None:
        args.level = 3 if form == "frames" else 6

    if kind == "tree":
        pass
    elif kind == "edge":
        noise_bytes, changes = seed.split("+")
        data = edge_content(size_arg(size), int(noise_bytes), int(changes))
    else:
        data = content(kind, size_arg(size), int(seed))
    if form == "frames":
        stream, pieces, form_outcome, mtime = build_frames(data, args)
    else:
        stream, pieces, damaged = build_stream(data, args)
        form_outcome = "damaged" if damaged else "success"
        valid_time = args.mtime is not None and args.mtime_ns < 1000000000
        mtime = (args.mtime, args.mtime_ns) if valid_time else None
    if args.strong:
        vlt = make_strong_vlt(stream, args.password, salt, opslimit, memlimit, version, damage)
        outcome = strong_row_outcome(version, opslimit, memlimit, damage, known)
        if outcome == "success":
            # A version reads one form: the other one is no compressed form of it.
            matches = (form == "frames") == (version == STRONG_FRAMES_VERSION)
            outcome = form_outcome if matches else "damaged"
    else:
        vlt = make_vlt(stream, args.password, args.seed1, args.seed2)
        outcome = form_outcome
    with open(args.output, "wb") as f:
        f.write(vlt)

    # A tree's row gives the archive's digest and time whenever the frames
    # open, and the outcome a folder reader must give: one that breaks a
    # rule of the archive is damaged although its frames are whole.
    opens = outcome == "success"
    if opens:
        outcome = tree_outcome
    row = [os.path.basename(args.output), args.password, outcome]
    row.append(hashlib.sha256(data).hexdigest() if opens else "-")
    if not args.plain:
        row.append(time_text(mtime) if opens else "-")
    print(" | ".join(row))
    print("%s: %d bytes of content, %d %s, %d compressed bytes, %d bytes in all"
          % (row[0], len(data), pieces, "data frame(s)" if form == "frames" else "member(s)", len(stream),
             len(vlt)), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
