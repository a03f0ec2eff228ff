#include "service/service_entry.h"

int main() { return runService(); }
