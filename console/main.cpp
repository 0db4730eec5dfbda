// The qrtcli program's entry point: everything else lives in fcux_main.
int fcux_Main(int argc, char** argv);

int main(int argc, char** argv) { return fcux_Main(argc, argv); }
