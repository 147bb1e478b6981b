# N-queens: enumerate the permutations of the columns with a pure-Python permutation
# generator and keep those whose diagonals are all distinct (sets).  Argument: board size.
import sys

N = 8
ROUNDS = 4


def permutations(iterable):
    # The index-cycling algorithm of the itertools documentation, for full-length permutations.
    pool = tuple(iterable)
    n = len(pool)
    indices = list(range(n))
    cycles = list(range(n, 0, -1))
    yield tuple(pool[i] for i in indices)
    while n:
        for i in reversed(range(n)):
            cycles[i] -= 1
            if cycles[i] == 0:
                indices[i:] = indices[i + 1:] + indices[i:i + 1]
                cycles[i] = n - i
            else:
                j = cycles[i]
                indices[i], indices[-j] = indices[-j], indices[i]
                yield tuple(pool[i] for i in indices)
                break
        else:
            return


def n_queens(queen_count):
    cols = range(queen_count)
    for vec in permutations(cols):
        if (queen_count == len(set(vec[i] + i for i in cols))
                == len(set(vec[i] - i for i in cols))):
            yield vec


def main():
    n = N
    if len(sys.argv) > 1:
        n = int(sys.argv[-1])
    # Several rounds on the classic 8x8 board keep the run long enough to time.
    for _ in range(ROUNDS):
        solutions = list(n_queens(n))
    weight = 0
    for k in range(len(solutions)):
        vec = solutions[k]
        for i in range(n):
            weight += (k + 1) * (i + 1) * vec[i]
    first = solutions[0] if solutions else ()
    print("nqueens", n, len(solutions), list(first), weight)


main()
