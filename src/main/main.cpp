/*
 * Hands control to launcher::run and ends with status 0 afterwards.
 */
#include "app/run.hpp"

int main() { launcher::run(); }
