"""The scripts' shared Python: drawing, RGB565 BMP files, huge blank PNGs, the X session,
test runs. Pictures are read and written with Pillow.

Scripts in scripts/ find it as `lib` next to them; tests and benchmarks get scripts/ on
PYTHONPATH (CTest sets it, bench/run sets it for itself)."""
