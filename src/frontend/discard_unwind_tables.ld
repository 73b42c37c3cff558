/* Added to the default linker script of morla-stub.exe: the stub throws no
   exceptions and, without the compiler's start-up objects, registers no
   unwind tables, so those that library objects bring are never read. */
SECTIONS
{
  /DISCARD/ : { *(.eh_frame*) }
}
INSERT BEFORE .text;
