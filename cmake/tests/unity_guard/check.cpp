// Exits with 0 only if 5 gives 10 and 15; a thrice that doubled would return 10 and exit with 1.
int twice(int v);
long thrice(int v);
int main() { return twice(5) == 10 && thrice(5) == 15 ? 0 : 1; }
