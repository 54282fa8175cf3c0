# The demo machine's stand-in for the Windows boot manager: GRUB's ntldr command loads it at
# 2000:0000 and jumps to it in real mode. It says that it was reached on the screen and on the first
# serial port, then halts.
    .code16
    .globl _start
_start:
    cli
    mov %cs, %ax
    mov %ax, %ds
    mov $3, %ax          # text mode 80x25 (clears the screen)
    int $0x10
    mov $0x3fb, %dx      # COM1: 115200 baud, 8N1
    mov $0x80, %al
    out %al, %dx
    mov $0x3f8, %dx
    mov $1, %al
    out %al, %dx
    mov $0x3f9, %dx
    xor %al, %al
    out %al, %dx
    mov $0x3fb, %dx
    mov $3, %al
    out %al, %dx
    mov $message, %si
next:
    lodsb
    test %al, %al
    jz done
    mov %al, %bl
    mov $0x3fd, %dx
wait:
    in %dx, %al
    test $0x20, %al
    jz wait
    mov %bl, %al
    mov $0x3f8, %dx
    out %al, %dx
    mov $0x0e, %ah
    xor %bh, %bh
    int $0x10
    jmp next
done:
    hlt
    jmp done
message:
    .asciz "TARVIK-BOOTMGR reached\r\n"
