// Filled in by the value-helper work.
