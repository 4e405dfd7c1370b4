; Music driver of the video test guest: every INT 88h call returns at once.
%include "mz.inc"
MZ_BEGIN 0
driver:
    iret
MZ_END
