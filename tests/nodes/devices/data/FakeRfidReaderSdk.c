/* A reader library for the loader tests: every call answers at once, an
 * open succeeds, every block reads as its number in all four bytes. */
#include <stdint.h>
#include <string.h>

int32_t TSHR_Open(int32_t Port, int32_t BaudRate, int32_t TimeOut) {
    return Port > 0 && BaudRate == 38400 && TimeOut > 0 ? 0 : 1;
}
void TSHR_RfOn(void) {}
void TSHR_SetProtokollTyp(int32_t Type) { (void)Type; }
void TSHR_DefineType(int32_t Type) { (void)Type; }
int32_t TSHR_ISO_ReadSingleBlock(int32_t Block, uint8_t* Dest, int32_t Size, int32_t Flags, int32_t Option,
                                 int32_t Count) {
    (void)Flags;
    (void)Option;
    (void)Count;
    if (Size < 4) return -1;
    memset(Dest, 'A' + Block, (size_t)Size);
    return 0;
}
void TSHR_RfOff(void) {}
void TSHR_Close(void) {}
