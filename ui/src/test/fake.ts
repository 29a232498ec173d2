import { install_fake_bridge } from '../../e2e/fake_bridge.mjs';

export interface FakeReply {
  ok?: unknown;
  err?: string;
  hold?: boolean;
}

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  hold_listens: boolean;
  set_reply(cmd: string, reply: FakeReply): void;
  calls_of(cmd: string): Record<string, unknown>[];
  subscriptions(event: string): number;
  emit(event: string, payload: unknown): number;
  release(cmd: string, reply?: FakeReply): boolean;
  release_listens(): void;
}

export function fake_bridge(config: { label?: string; platform?: string; replies?: Record<string, FakeReply> } = {}) {
  install_fake_bridge(config);
  return (window as unknown as { __ZZ_FAKE__: FakeBridge }).__ZZ_FAKE__;
}

/** Lets pending promise callbacks run. */
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}

/** In-memory web storage that can be made to fail. */
export function memory_storage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const s = {
    data,
    fail_reads: false,
    fail_writes: false,
    writes: [] as [string, string][],
    getItem(key: string) {
      if (s.fail_reads) throw new Error('SecurityError');
      return data.has(key) ? data.get(key)! : null;
    },
    setItem(key: string, value: string) {
      if (s.fail_writes) throw new Error('QuotaExceededError');
      s.writes.push([key, value]);
      data.set(key, value);
    },
  };
  return s;
}
