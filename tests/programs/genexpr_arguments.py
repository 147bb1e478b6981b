# A generator expression as the argument of a call was compiled as a stray rule and
# refused with "invalid syntax".
print(tuple(x * x for x in [1, 2, 3]))
print(sum(x for x in range(10) if x % 2))
print(sorted((c for c in "banana"), reverse=True))
def pairs():
    yield tuple(i for i in (4, 5))
print(list(pairs()))
print(list(i for i in (4, 5)) if False else 0)
print(max(len(w) for w in ["a", "abc", "ab"]))
