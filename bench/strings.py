# String building: formatting with % and f-strings, joining, concatenation, splitting,
# replacing, searching, case changes and slicing over generated text.
# Argument: number of records.
import sys

ROUNDS = 8
RECORDS = 12000

WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
         "india", "juliett", "kilo", "lima", "mike", "november", "oscar", "papa"]


def build_lines(n):
    lines = []
    for i in range(n):
        w = WORDS[i % len(WORDS)]
        v = WORDS[(i * 7) % len(WORDS)]
        lines.append("%05d %s-%s %d" % (i, w, v, i * 13 % 1000))
    return lines


def build_csv(n):
    out = ""
    for i in range(0, n, 4):
        out += f"{i},{WORDS[i % 16]},{i % 97}\n"
    return out


def transform(lines):
    result = []
    for line in lines:
        number, pair, value = line.split(" ")
        left, right = pair.split("-")
        s = right.upper() + ":" + left[1:] + left[:1] + "=" + ("0000" + value)[-4:]
        if s.startswith("ECHO") or s.endswith("7"):
            s = s.replace("O", "0")
        result.append(s.lower() if int(number) % 3 == 0 else s)
    return result


def scan(text):
    count = 0
    pos = text.find("lima")
    while pos >= 0:
        count += 1
        pos = text.find("lima", pos + 1)
    return count


def digest(text):
    # A checksum from the characters' codes, sampled so the check itself stays cheap.
    h = 0
    for i in range(0, len(text), 7):
        h = (h * 131 + ord(text[i])) % 1000000007
    return h


def run(n):
    lines = build_lines(n)
    text = "\n".join(lines)
    csv = build_csv(n)
    changed = transform(lines)
    joined = "|".join(changed)
    fields = csv.split("\n")
    widths = 0
    for f in fields:
        parts = f.split(",")
        widths += len(parts)
        if len(parts) == 3:
            widths += len(parts[1].center(12, "*").strip("*"))
    total = len(text) + len(csv) + len(joined)
    return (total, scan(text), joined.count("0"), widths,
            digest(text), digest(joined), changed[n // 2])


def main():
    n = RECORDS
    if len(sys.argv) > 1:
        n = int(sys.argv[-1])
    # Several rounds keep the run long enough to time.
    for _ in range(ROUNDS):
        result = run(n)
    print("strings", n, " ".join([str(x) for x in result]))


main()
