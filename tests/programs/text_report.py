# Text utilities: word wrap, word frequency, caesar cipher, run-length encoding, tables.
text = ("The board restarts the program a moment after the file is saved, and the console "
        "shows the output and any error with its traceback. Programs reach the hardware "
        "through built-in modules.")

def wrap(text, width):
    lines, line = [], ""
    for word in text.split():
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = word if not line else line + " " + word
    if line:
        lines.append(line)
    return lines

for l in wrap(text, 28):
    print("|%-28s|" % l)

freq = {}
for w in text.lower().replace(".", "").replace(",", "").split():
    freq[w] = freq.get(w, 0) + 1
top = sorted(freq.items(), key=lambda kv: (-kv[1], kv[0]))[:5]
print(top)

def caesar(s, k):
    out = []
    for ch in s:
        if "a" <= ch <= "z":
            out.append(chr((ord(ch) - 97 + k) % 26 + 97))
        elif "A" <= ch <= "Z":
            out.append(chr((ord(ch) - 65 + k) % 26 + 65))
        else:
            out.append(ch)
    return "".join(out)
secret = caesar("Hello, Board!", 3)
print(secret, caesar(secret, -3))

def rle(s):
    if not s:
        return []
    out = [[s[0], 1]]
    for ch in s[1:]:
        if ch == out[-1][0]:
            out[-1][1] += 1
        else:
            out.append([ch, 1])
    return "".join("%d%s" % (n, c) for c, n in out)
def unrle(s):
    out, num = [], ""
    for ch in s:
        if ch.isdigit():
            num += ch
        else:
            out.append(ch * int(num))
            num = ""
    return "".join(out)
packed = rle("aaaabbbccdaaaaaaaaaaaa")
print(packed, unrle(packed) == "aaaabbbccdaaaaaaaaaaaa")

table = [("pin", "mode", "value"), ("D0", "in", 1), ("D13", "out", 0), ("A2", "analog", 3.3)]
widths = [max(len(str(row[i])) for row in table) for i in range(3)]
for row in table:
    print(" | ".join("{:<{}}".format(str(cell), w) for cell, w in zip(row, widths)))
print("+".join("-" * (w + 2) for w in widths))
hexdump = " ".join("%02x" % b for b in "Hi!\n".encode())
print(hexdump, bytes.fromhex(hexdump.replace(" ", "")), "{:>8}|{:<8}|{:^8}".format("r", "l", "c"))
words = text.split()
print(max(words, key=len), min(words, key=len), len(words), sum(len(w) for w in words) // len(words))
print(" ".join(w[0].upper() + w[1:] for w in "make each word capital".split()))
print("".join(c for c in "a1b2c3" if c.isalpha()), "".join(sorted(set("mississippi"))))
