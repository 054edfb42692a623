# The program's version, in one place: the top-level project() takes it
# from here, and so do the benchmark and fuzzing projects, which build the
# program's rooms without that project().
set(VARN_VERSION 1.1.0)
