/* A stand-in for the USB DMX vendor library: opens as a second-generation
   interface, keeps the channels of the last send. */
#include <string.h>

static unsigned char last_channels[512];
static int last_command = 0;

int DasHardCommand(int command, int param, unsigned char* data) {
    last_command = command;
    switch (command % 100) {
        case 1: return 11;
        case 2: return 1;
        case 4:
            if (param != 512 || data == 0) return -1;
            memcpy(last_channels, data, 512);
            return 1;
        default: return -1;
    }
}

int FakeDasHardChannel(int index) { return last_channels[index]; }
int FakeDasHardLastCommand(void) { return last_command; }
