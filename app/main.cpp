#include "app/start.h"

int main() { ovelta_lib::start::run(); }
