// Program entry: builds the command line and runs the application.
int main(int argc, char** argv) { return 0; }
