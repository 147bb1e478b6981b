# A small bank-account model: classes with properties, class methods, super() and errors.
class InsufficientFunds(Exception):
    def __init__(self, needed, available):
        super().__init__(needed, available)
        self.needed = needed
        self.available = available

    def __str__(self):
        return "need %d more" % (self.needed - self.available)


class Account:
    _next_id = 1

    def __init__(self, owner, balance=0):
        self.owner = owner
        self._balance = balance
        self.id = Account._next_id
        Account._next_id += 1
        self.history = []

    @property
    def balance(self):
        return self._balance

    @balance.setter
    def balance(self, value):
        if value < 0:
            raise ValueError("negative balance")
        self._balance = value

    @classmethod
    def opened_with(cls, owner, amount):
        acct = cls(owner)
        acct.deposit(amount)
        return acct

    @staticmethod
    def fee(amount):
        return max(1, amount // 100)

    def deposit(self, amount):
        self.balance += amount
        self.history.append(("deposit", amount))

    def withdraw(self, amount):
        total = amount + self.fee(amount)
        if total > self.balance:
            raise InsufficientFunds(total, self.balance)
        self.balance -= total
        self.history.append(("withdraw", amount))

    def __repr__(self):
        return "%s(%r, %d)" % (type(self).__name__, self.owner, self.balance)


class Savings(Account):
    rate = 3

    def add_interest(self):
        interest = self.balance * self.rate // 100
        self.deposit(interest)
        return interest

    def withdraw(self, amount):
        if amount > 500:
            raise ValueError("limit")
        super().withdraw(amount)


a = Account.opened_with("ann", 1000)
s = Savings.opened_with("bob", 2000)
print(a, s, a.id, s.id)
a.withdraw(250)
print(a.balance, a.history)
try:
    a.withdraw(900)
except InsufficientFunds as e:
    print("refused:", e, e.needed, e.available, e.args)
try:
    s.withdraw(600)
except ValueError as e:
    print("savings:", e)
print(s.add_interest(), s)
s.withdraw(100)
print(s.balance, isinstance(s, Account), issubclass(Savings, Account), type(s).__name__)
try:
    a.balance = -5
except ValueError as e:
    print("setter:", e)
accounts = sorted([a, s, Account("cy", 10)], key=lambda x: x.balance)
print([x.owner for x in accounts])
print(Account.fee(12345), Savings.rate, hasattr(a, "rate"), getattr(s, "rate", None))
