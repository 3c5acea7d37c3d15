// Compile-time checks: `Holds<Same<A, B>>` compiles only when A and B are
// the same type.
export type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
export type Holds<T extends true> = T;
