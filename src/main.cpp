#include <cstdlib>

#include "app/run.hpp"

int main() { std::exit(zivq::run()); }
