# Dicts and sets: counting words, int-keyed tables, membership tests, set algebra and
# deletion over pseudo-random data.  Results are gathered order-independently (sorted or
# summed), since iteration order of a dict or set is not part of the result.
# Argument: number of items.
import sys

ROUNDS = 4
ITEMS = 60000

SYLLABLES = ["ka", "lo", "mi", "nu", "pe", "ra", "si", "to", "vu", "xe", "yo", "za"]


def random_stream(n, seed):
    # ZX81-style LCG: small enough that products stay machine-word sized.
    x = seed
    out = []
    for _ in range(n):
        x = (x * 75 + 74) % 65537
        out.append(x)
    return out


def words_of(numbers):
    words = []
    for x in numbers:
        words.append(SYLLABLES[x % 12] + SYLLABLES[(x // 12) % 12] + SYLLABLES[(x // 144) % 3])
    return words


def count_words(words):
    counts = {}
    for w in words:
        counts[w] = counts.get(w, 0) + 1
    return counts


def group_by_length(words):
    groups = {}
    for w in words:
        groups.setdefault(len(w), set()).add(w)
    return groups


def run(n):
    numbers = random_stream(n, 7)
    words = words_of(numbers)
    counts = count_words(words)
    top = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:3]

    table = {}
    for i in range(len(numbers)):
        table[numbers[i]] = i
    hits = 0
    for x in random_stream(n, 11):
        if x in table:
            hits += 1
    for key in list(table.keys()):
        if key % 3 == 0:
            del table[key]
    remaining = 0
    for key, value in table.items():
        remaining += key ^ value

    a = set(numbers[: n // 2])
    b = set(numbers[n // 3:])
    both = a & b
    either = a | b
    only_a = a - b
    odd = a ^ b
    small = {x for x in either if x < 1000}
    squares = {x: x * x for x in small}
    groups = group_by_length(words)
    shape = sorted([(k, len(v)) for k, v in groups.items()])

    return (len(counts), top, len(table), hits, remaining,
            len(both), len(either), len(only_a), len(odd), sum(squares.values()),
            sorted(small)[:5], shape)


def main():
    n = ITEMS
    if len(sys.argv) > 1:
        n = int(sys.argv[-1])
    # Several rounds keep the run long enough to time.
    for _ in range(ROUNDS):
        result = run(n)
    print("dicts", n, " ".join([str(x) for x in result]))


main()
