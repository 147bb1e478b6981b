# input() reads the program's input line by line (from builtins_input.in), without the line
# ends; at the end of the input it raises EOFError.
first = input('name? ')
print()
print('hello', first)
lines = []
while True:
    try:
        lines.append(input())
    except EOFError:
        break
print(len(lines), lines)
