// The main program (being built).
int main() { return 0; }
