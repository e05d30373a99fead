# What the benchmarks share. Sourced, not run.

# Writes a .reg file (REGEDIT4, CR LF line ends as Windows writes them) to standard output: below each
# ROOT a tree ten keys wide and DEPTH levels deep, the root counted as level 0, every key holding the
# same two values. Keys come breadth first, each before its subkeys, as an import must meet them.
#   bench_tree DEPTH ROOT...
bench_tree() {
  local depth=$1 root
  shift
  printf 'REGEDIT4\r\n\r\n'
  for root in "$@"; do
    # The root through the environment: awk would read backslashes in a -v value as escapes.
    ROOT=$root DEPTH=$depth awk 'BEGIN {
      n = 0; key[n] = ENVIRON["ROOT"]; level[n++] = 0
      for (i = 0; i < n; i++) {
        printf "[%s]\r\n\"a\"=\"alpha\"\r\n\"b\"=dword:00000001\r\n\r\n", key[i]
        if (level[i] < ENVIRON["DEPTH"] + 0)
          for (c = 0; c < 10; c++) { key[n] = key[i] "\\K" c; level[n++] = level[i] + 1 }
      }
    }'
  done
}
