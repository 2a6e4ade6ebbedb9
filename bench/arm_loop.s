@ A program of known length for the ARM instruction counter (bench/arm_count.py).
@ `counted` runs 2 * LOOP_LENGTH + 4 instructions, its return included, and is
@ called three ways: bl, the ARMv4T call through a register (mov lr, pc; bx),
@ and a tail call from `wrapper` (2 instructions of its own).
	.arm
	.text
	.global _start
_start:
	ldr r5, =LOOP_CALLS
again:
	bl counted
	ldr r4, =counted
	mov lr, pc
	bx r4
	bl wrapper
	subs r5, r5, #1
	bne again
	mov r0, #0
	mov r7, #1		@ exit
	svc #0
	.ltorg

	.global counted
counted:
	ldr r0, =LOOP_LENGTH
1:	subs r0, r0, #1
	bne 1b
	cmp r0, #1
	moveq r2, #1		@ not executed, but an instruction all the same
	bx lr
	.ltorg

	.global wrapper
wrapper:
	mov r1, #0
	b counted
