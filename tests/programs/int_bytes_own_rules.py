# Expected output is our own: from_bytes takes no signed=True, and the error texts are
# this system's.
for bad in ["(256).to_bytes(1)", "(-1).to_bytes(1)", "(1).to_bytes(-1)", "int.from_bytes(b'1', 'middle')",
            "int.from_bytes(b'1', 'big', signed=True)", "(2**70).to_bytes(8)", "(1).to_bytes(2, 'middle')"]:
    try:
        print(bad, eval(bad))
    except Exception as e:
        print(bad, type(e).__name__, e)
