# A small inventory program: classes with properties, a custom exception, generators,
# sorted reports with % formatting, error handling per request.
class Item:
    def __init__(self, sku, name, qty, price):
        self.sku, self.name, self.qty, self.price = sku, name, qty, price
    @property
    def value(self):
        return self.qty * self.price
    def __repr__(self):
        return "Item(%r)" % self.sku

class OutOfStock(Exception):
    pass

class Inventory:
    def __init__(self):
        self.items = {}
        self.log = []
    def add(self, item):
        if item.sku in self.items:
            raise KeyError("duplicate " + item.sku)
        self.items[item.sku] = item
    def take(self, sku, n=1):
        item = self.items[sku]
        if item.qty < n:
            raise OutOfStock("%s: have %d, want %d" % (sku, item.qty, n))
        item.qty -= n
        self.log.append((sku, n))
        return item
    def low(self, threshold):
        for item in sorted(self.items.values(), key=lambda i: (i.qty, i.sku)):
            if item.qty <= threshold:
                yield item
    def report(self):
        lines = ["%-6s %-10s %4s %8s" % ("sku", "name", "qty", "value")]
        for sku in sorted(self.items):
            it = self.items[sku]
            lines.append("%-6s %-10s %4d %8.2f" % (it.sku, it.name, it.qty, it.value))
        total = sum(i.value for i in self.items.values())
        lines.append("%-6s %-10s %4d %8.2f" % ("", "total", sum(i.qty for i in self.items.values()), total))
        return "\n".join(lines)

inv = Inventory()
for row in [("A1", "bolt", 100, 0.25), ("B2", "nut", 5, 0.125), ("C3", "gear", 12, 4.5), ("D4", "shaft", 2, 19.75)]:
    inv.add(Item(*row))
try:
    inv.add(Item("A1", "dup", 1, 1))
except KeyError as e:
    print("refused", e.args[0])
for sku, n in [("A1", 10), ("B2", 5), ("D4", 3), ("C3", 1), ("Z9", 1)]:
    try:
        got = inv.take(sku, n)
        print("took", n, "of", got.name)
    except OutOfStock as e:
        print("out of stock:", e)
    except KeyError:
        print("unknown sku", sku)
print(inv.report())
print(list(inv.low(5)), [i.name for i in inv.low(0)], inv.log)
by_price = sorted(inv.items.values(), key=lambda i: -i.price)
print([(i.sku, i.price) for i in by_price])
print(sorted((k, v.qty) for k, v in inv.items.items() if v.qty))
