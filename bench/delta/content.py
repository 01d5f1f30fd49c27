#!/usr/bin/python3
"""The component of bench/delta/run: a tree that looks like a real one, and its next release.

Usage: content.py make DIR ROLE MIB SEED     DIR/ROLE filled with about MIB MiB
       content.py change DIR ROLE PERCENT SEED
                                            PERCENT % of its bytes changed in place, in runs of
                                            4 KiB to 256 KiB over some tens of files; a few
                                            files added, a few removed; prints what changed

The mix, by bytes: prose and source-like text (compressible), programs and libraries of this
machine and generated records (structured, partly compressible), pictures (already compressed:
the JPEG and PNG files under /usr/share, then random bytes behind their headers). The same SEED
and machine give the same tree.
"""
import math
import os
import random
import shutil
import struct
import sys

KIB = 1 << 10
MIB = 1 << 20
SYLLABLES = ("ka re mo ti sun bel dra fo gen hul ix jor lam nep ost pri qua rin sel tor umb "
             "val wen xor yst zed ar el in on".split())


def vocabulary(rng, count=3000):
    return ["".join(rng.choices(SYLLABLES, k=rng.randint(1, 4))) for _ in range(count)]


def prose(rng, words, size):
    out, length = [], 0
    while length < size:
        line = " ".join(rng.choices(words, k=rng.randint(6, 14)))
        line = line[0].upper() + line[1:] + rng.choice((".", ",", ";", ".", ":"))
        out.append(line)
        length += len(line) + 1
    return ("\n".join(out) + "\n").encode()[:size]


SOURCE_LINES = (
    "{i}int {a} = {b}({c}, {d});",
    "{i}if ({a} > {n}) {{",
    "{i}}}",
    "{i}return {a}_{b};",
    "{i}// {a} {b} {c} {d}",
    "{i}for (std::size_t {a} = 0; {a} < {b}.size(); ++{a}) {{",
    "{i}{a}.{b}(\"{c}\", {n});",
    "{i}auto {a} = std::make_unique<{B}>({c});",
    "",
)


def source(rng, words, size):
    out, length = [], 0
    while length < size:
        w = rng.choices(words, k=4)
        line = rng.choice(SOURCE_LINES).format(i="  " * rng.randint(0, 4), a=w[0], b=w[1], c=w[2],
                                               d=w[3], B=w[1].capitalize(), n=rng.randint(0, 999))
        out.append(line)
        length += len(line) + 1
    return ("\n".join(out) + "\n").encode()[:size]


RECORD = struct.Struct("<IQdHH16s")


def records(rng, words, size):
    # Counters, times and names: what a data file of a program holds.
    start, count = rng.getrandbits(40), size // RECORD.size + 1
    names = [w.encode()[:16] for w in rng.choices(words, k=64)]
    body = b"".join(
        RECORD.pack(i, start + i * 977, rng.random() * 1000, rng.getrandbits(4), i % 512,
                    names[i % 64]) for i in range(count))
    return body[:size]


JPEG_HEAD = bytes.fromhex("ffd8ffe000104a46494600010101004800480000")
PNG_HEAD = bytes.fromhex("89504e470d0a1a0a0000000d49484452")


def picture(rng, size, png):
    head = PNG_HEAD if png else JPEG_HEAD
    return head + rng.randbytes(max(size - len(head), 0))


def log_size(rng, low, high):
    return int(math.exp(rng.uniform(math.log(low), math.log(high))))


def system_files(rng, budget):
    """Programs and libraries of this machine, in a fixed order, up to BUDGET bytes."""
    found = []
    for folder in ("/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/lib"):
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            size = os.path.getsize(path)
            if 48 * KIB <= size <= 3 * MIB and os.access(path, os.R_OK):
                found.append((path, size))
    rng.shuffle(found)
    chosen, total, names = [], 0, set()
    for path, size in found:
        name = os.path.basename(path)
        if total + size > budget or name in names:
            continue
        chosen.append(path)
        names.add(name)
        total += size
    return chosen, total


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def fill(root, budget, folders, make, low, high, rng):
    """Files made by MAKE(size) in FOLDERS until BUDGET bytes; returns their count."""
    count, total = 0, 0
    while total < budget:
        size = min(log_size(rng, low, high), budget - total)
        folder, ext = rng.choice(folders)
        write(os.path.join(root, folder, f"{rng.choice(WORDS)}-{count:04d}{ext}"), make(size))
        count += 1
        total += size
    return count


def make(base, role, mib, seed):
    rng = random.Random(seed)
    root = os.path.join(base, role)
    total = mib * MIB
    docs = ([(f"docs/{w}", ".md") for w in WORDS[:12]] +
            [(f"notes/{w}", ".txt") for w in WORDS[12:20]])
    srcs = ([(f"src/{w}", ".cpp") for w in WORDS[20:50]] +
            [(f"include/{w}", ".h") for w in WORDS[50:70]])
    count = fill(root, total * 20 // 100, docs, lambda n: prose(rng, WORDS, n), 2 * KIB, 320 * KIB,
                 rng)
    count += fill(root, total * 20 // 100, srcs, lambda n: source(rng, WORDS, n), 1 * KIB,
                  160 * KIB, rng)
    programs, used = system_files(rng, total * 25 // 100)
    for path in programs:
        kind = "bin" if path.startswith("/usr/bin") else "lib"
        mode = 0o755 if kind == "bin" else 0o644
        with open(path, "rb") as f:
            write(os.path.join(root, kind, os.path.basename(path)), f.read(), mode)
    count += len(programs)
    data = [(f"data/{w}", ".rec") for w in WORDS[70:80]]
    count += fill(root, total * 35 // 100 - used, data, lambda n: records(rng, WORDS, n), 32 * KIB,
                  2 * MIB, rng)
    shared = sorted(p for p in (os.path.join(d, n) for d, _, names in os.walk("/usr/share")
                                for n in names if n.endswith((".jpg", ".jpeg", ".png")))
                    if not os.path.islink(p) and os.path.getsize(p) > 8 * KIB)
    pictures = 0
    for i, path in enumerate(shared):
        name = f"shared-{i:03d}-{os.path.basename(path)}"
        shutil.copyfile(path, os.path.join(root, "data", name))
        pictures += os.path.getsize(path)
    art = [(f"assets/{w}", e) for w in WORDS[80:95] for e in (".jpg", ".png")]
    count += fill(root, total * 25 // 100 - pictures, art,
                  lambda n: picture(rng, n, rng.random() < 0.5), 8 * KIB, 640 * KIB, rng)
    print(f"{role}: {count + len(shared)} files, {tree_bytes(root)} bytes")


def tree_files(root):
    return sorted(os.path.join(d, n) for d, _, names in os.walk(root) for n in names)


def tree_bytes(root):
    return sum(os.path.getsize(p) for p in tree_files(root))


def new_bytes(rng, path, size):
    if path.endswith((".md", ".txt")):
        return prose(rng, WORDS, size)
    if path.endswith((".cpp", ".h")):
        return source(rng, WORDS, size)
    if path.endswith(".rec"):
        return records(rng, WORDS, size)
    return rng.randbytes(size)


def change(base, role, percent, seed):
    rng = random.Random(seed)
    root = os.path.join(base, role)
    files = tree_files(root)
    target = tree_bytes(root) * percent // 100
    candidates = [p for p in files if os.path.getsize(p) >= 128 * KIB]
    rng.shuffle(candidates)
    changed, runs, touched = 0, 0, 0
    for path in candidates:
        if changed >= target:
            break
        size = os.path.getsize(path)
        pieces = rng.randint(1, 3)
        with open(path, "r+b") as f:
            # One run in each of PIECES equal stretches of the file, so no two overlap.
            for k in range(pieces):
                stretch = size // pieces
                length = min(log_size(rng, 4 * KIB, 256 * KIB), stretch // 2, target - changed)
                if length <= 0:
                    break
                f.seek(k * stretch + rng.randrange(stretch - length))
                f.write(new_bytes(rng, path, length))
                changed += length
                runs += 1
        touched += 1
    removed = rng.sample([p for p in files if p not in candidates[:touched]], 5)
    gone = sum(os.path.getsize(p) for p in removed)
    for path in removed:
        os.remove(path)
    added, extra = 0, 0
    for folder, ext in (("docs/added", ".md"), ("src/added", ".cpp"), ("include/added", ".h"),
                        ("data", ".rec"), ("assets/added", ".jpg")):
        size = log_size(rng, 16 * KIB, 192 * KIB)
        path = os.path.join(root, folder, f"new-{added}{ext}")
        write(path, new_bytes(rng, path, size))
        added += 1
        extra += size
    print(f"{role}: {changed} bytes changed in place in {touched} files ({runs} runs), "
          f"{added} files added ({extra} bytes), {len(removed)} removed ({gone} bytes)")


# One vocabulary for both releases: an edit writes the words the files already use.
WORDS = vocabulary(random.Random(1))

if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif len(sys.argv) == 6 and sys.argv[1] == "change":
        change(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        sys.exit(__doc__)
