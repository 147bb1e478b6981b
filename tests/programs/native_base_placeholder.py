# Our own expectation (CPython builds the list): a method of a native base called from
# __init__ before super().__init__() used to act on the placeholder object; now it raises.
class L(list):
    def __init__(self):
        self.append(1)
try:
    L()
    print('built')
except NotImplementedError as e:
    print('NotImplementedError:', e)
class M(list):
    def __init__(self):
        super().__init__()
        self.append(1)
print(len(M()))
