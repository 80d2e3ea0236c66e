"""The tests of the whole program as a user runs it, run by `python3 -m cli` in tests/."""
