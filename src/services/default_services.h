#pragma once
// The real services of a collection run and the real export, for the window and headless.

#include "services/collection_run.h"
#include "services/headless.h"

namespace tp {

/// The day list and match collection of the live-score client, the basketball site reader
/// and engine, the prediction history and the match cache.
CollectionServices default_collection_services();

/// The match-list export: XLSX or split CSV by the file's extension.
ExportFunction default_export_function();

}  // namespace tp
