# A recursive-descent calculator: tokenizer generator, parser classes, evaluation with
# variables, errors reported per line.
class Token:
    def __init__(self, kind, text):
        self.kind, self.text = kind, text
    def __repr__(self):
        return "%s:%s" % (self.kind, self.text)

def tokenize(src):
    i = 0
    while i < len(src):
        c = src[i]
        if c.isspace():
            i += 1
        elif c.isdigit() or c == ".":
            j = i
            while j < len(src) and (src[j].isdigit() or src[j] == "."):
                j += 1
            yield Token("num", src[i:j])
            i = j
        elif c.isalpha() or c == "_":
            j = i
            while j < len(src) and (src[j].isalpha() or src[j].isdigit() or src[j] == "_"):
                j += 1
            yield Token("name", src[i:j])
            i = j
        elif c in "+-*/%^()=,":
            yield Token("op", c)
            i += 1
        else:
            raise SyntaxError("bad character %r" % c)
    yield Token("end", "")

class Parser:
    def __init__(self, src, env):
        self.tokens = list(tokenize(src))
        self.pos = 0
        self.env = env
    def peek(self):
        return self.tokens[self.pos]
    def take(self, text=None):
        tok = self.tokens[self.pos]
        if text is not None and tok.text != text:
            raise SyntaxError("expected %r, got %r" % (text, tok.text))
        self.pos += 1
        return tok
    def statement(self):
        if self.peek().kind == "name" and self.tokens[self.pos + 1].text == "=":
            name = self.take().text
            self.take("=")
            value = self.expr()
            self.env[name] = value
            return value
        return self.expr()
    def expr(self):
        value = self.term()
        while self.peek().text in ("+", "-"):
            op = self.take().text
            rhs = self.term()
            value = value + rhs if op == "+" else value - rhs
        return value
    def term(self):
        value = self.factor()
        while self.peek().text in ("*", "/", "%"):
            op = self.take().text
            rhs = self.factor()
            if op == "*":
                value *= rhs
            elif op == "/":
                value = value // rhs if isinstance(value, int) and isinstance(rhs, int) and value % rhs == 0 else value / rhs
            else:
                value %= rhs
        return value
    def factor(self):
        base = self.unary()
        if self.peek().text == "^":
            self.take()
            return base ** self.factor()
        return base
    def unary(self):
        if self.peek().text == "-":
            self.take()
            return -self.unary()
        return self.atom()
    def atom(self):
        tok = self.take()
        if tok.kind == "num":
            return float(tok.text) if "." in tok.text else int(tok.text)
        if tok.kind == "name":
            if self.peek().text == "(":
                self.take("(")
                args = [self.expr()]
                while self.peek().text == ",":
                    self.take()
                    args.append(self.expr())
                self.take(")")
                return FUNCS[tok.text](*args)
            return self.env[tok.text]
        if tok.text == "(":
            v = self.expr()
            self.take(")")
            return v
        raise SyntaxError("unexpected %r" % tok.text)

FUNCS = {"max": max, "min": min, "abs": abs, "sum": lambda *a: sum(a)}
env = {}
program = """x = 3
y = x * (2 + 4)
y ^ 2 - x
2 ^ 3 ^ 2
-x + -(-y)
max(x, y, 100) % 7
10 / 4
12 / 4
z + 1
3 $ 4
(1 + 2
sum(1, 2, 3) * 2 ^ 10
1 / 0
big = 2 ^ 100
big % 1000007"""
for n, line in enumerate(program.split("\n"), 1):
    try:
        print(n, line, "=>", Parser(line, env).statement())
    except KeyError as e:
        print(n, line, "=> undefined", e.args[0])
    except SyntaxError as e:
        print(n, line, "=> syntax:", e.args[0])
    except ZeroDivisionError:
        print(n, line, "=> division by zero")
print(sorted(env.items()))
print(list(tokenize("a1 = 2.5*(b-3)")))
