// The program's own version, 1.0.48.
#pragma once

#define QUELMO_VERSION_MAJOR 1
#define QUELMO_VERSION_MINOR 0
#define QUELMO_VERSION_REVISION 48
#define QUELMO_TITLE "QUELMO Replacement"
