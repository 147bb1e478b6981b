# A class with __getitem__ and no __iter__ iterates by index until IndexError: for loops,
# list(), in, unpacking, sum() and the other consumers (it was "not iterable").
class Deck:
    def __init__(self, cards):
        self.cards = cards
    def __getitem__(self, i):
        return self.cards[i]

class Squares:
    def __getitem__(self, i):
        if i >= 5:
            raise StopIteration
        return i * i

class Broken:
    def __getitem__(self, i):
        if i == 2:
            raise KeyError(i)
        return i

d = Deck(["AS", "2S", "3H"])
for card in d:
    print(card)
print(list(d), tuple(d), "2S" in d, "KD" in d, sorted(d), list(enumerate(d)))
a, b, c = d
print(a, b, c, sum(Squares()), list(Squares()), max(Squares()), list(zip(d, Squares())))
print([x for x in Squares() if x % 2], dict(zip(d, range(3))) == {"AS": 0, "2S": 1, "3H": 2})
it = iter(d)
print(next(it), next(it), next(it))
try:
    next(it)
except StopIteration:
    print("exhausted")
try:
    list(Broken())
except KeyError as e:
    print("KeyError propagates", e)
class NoItems:
    pass
try:
    iter(NoItems())
except TypeError:
    print("TypeError for a class without __iter__ or __getitem__")
class Sub(Deck):
    pass
print(list(Sub("xyz")), "".join(Sub("abc")))
