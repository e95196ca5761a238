// Entry point of the linux-atspi backend.
#include "serve/server.h"

int main() { serve::run_server(); }
