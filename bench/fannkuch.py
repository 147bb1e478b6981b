# Fannkuch-redux: for every permutation of 1..n count the pancake flips until the first
# element is 1; report the alternating checksum and the largest flip count.
# Argument: n.
import sys

N = 9


def fannkuch(n):
    perm1 = list(range(n))
    count = [0] * n
    maxflips = 0
    checksum = 0
    permcount = 0
    r = n
    while True:
        while r != 1:
            count[r - 1] = r
            r -= 1
        perm = perm1[:]
        flips = 0
        k = perm[0]
        while k:
            perm[:k + 1] = perm[k::-1]
            flips += 1
            k = perm[0]
        if flips > maxflips:
            maxflips = flips
        if permcount % 2 == 0:
            checksum += flips
        else:
            checksum -= flips
        # Rotate the prefix to step to the next permutation.
        while True:
            if r == n:
                return checksum, maxflips
            perm0 = perm1[0]
            i = 0
            while i < r:
                j = i + 1
                perm1[i] = perm1[j]
                i = j
            perm1[r] = perm0
            count[r] -= 1
            if count[r] > 0:
                break
            r += 1
        permcount += 1


def main():
    n = N
    if len(sys.argv) > 1:
        n = int(sys.argv[-1])
    checksum, maxflips = fannkuch(n)
    print("fannkuch", n, checksum, maxflips)


main()
