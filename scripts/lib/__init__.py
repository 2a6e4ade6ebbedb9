"""The scripts' shared Python: PNG writing, X dumps, the X session, test runs.

Scripts in scripts/ find it as `lib` next to them; the tests put scripts/ on PYTHONPATH."""
