#include "lib/run.hpp"

int main() { launcher::run(); }
