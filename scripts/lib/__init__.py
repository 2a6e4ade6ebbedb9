"""The scripts' shared Python: drawing, PNG and BMP files, X dumps, the X session, test runs.

Scripts in scripts/ find it as `lib` next to them; tests and benchmarks get scripts/ on
PYTHONPATH (CTest sets it, bench/run sets it for itself)."""
