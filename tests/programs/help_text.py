# help() texts (the system's own wording, so the expectation is this system's output, not
# CPython's): the welcome text, an object with its type's methods, a type with its own.
help()
help(5)
help([1])
help(dict)
