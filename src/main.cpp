#include "app/entry.h"

int main(int argc, char** argv) { return tp::run_entry(argc, argv); }
