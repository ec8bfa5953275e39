// Filled in by the storage-preparation work.
