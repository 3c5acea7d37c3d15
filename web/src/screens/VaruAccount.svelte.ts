// What the Varu account section keeps and does: the account as the launcher
// last said it, the section's one call at a time, the players, the API keys
// and the codes by e-mail (deleting the account, recovery).
import { fromStore } from 'svelte/store';
import { call } from '../lib/commands';
import { heldError } from '../lib/fields';
import { normalizeError } from '../lib/bridge';
import { errorText, t } from '../lib/phrases';
import { showError, toast } from '../lib/ui';
import { situation, varuAccount, waitUntil, wrongCodeText } from '../lib/varu';
import type { ApiKey, CodeSent, CommandError, NewApiKey, VaruAccountState } from '../lib/types';
import { OneCall } from '../ui/busy.svelte';

// Signed out underneath: the view shows the sign-in again.
function readAgain(): void {
  call('varu_account_get').then((v) => varuAccount.event(v), () => {});
}

export class VaruAccount {
  private readonly store = fromStore(varuAccount);
  readonly state = $derived(this.store.current);
  readonly where = $derived(situation(this.state));
  readonly profile = $derived(this.state?.profile ?? null);

  // One call at a time from this section: every button is off while one runs.
  private readonly calls = new OneCall();
  get busy(): string | null {
    return this.calls.busy;
  }

  // Refresh shows its wait, then says what came of it.
  refreshNote = $state('');
  // The clock of wait answers ("Ask again in 0:42").
  now = $state(Date.now());

  playerError = $state<CommandError | null>(null);
  picking = $state(false);

  // API keys: the list, a new key's secret shown once, revoking. A list that
  // can't be read is said in the section with a retry: an empty list would
  // claim there are no keys.
  keys = $state<ApiKey[] | null>(null);
  keysRead = $state<'idle' | 'reading' | 'failed' | 'done'>('idle');
  keysError = $state('');
  keyName = $state('');
  keyError = $state<CommandError | null>(null);
  keyErrorAt = $state('');
  readonly shownKeyError = $derived(heldError(this.keyError, this.keyErrorAt, this.keyName));
  fresh = $state<NewApiKey | null>(null);
  // The key Revoke asks about.
  revoking = $state<ApiKey | null>(null);

  deleting = $state(false);
  sent = $state<CodeSent | null>(null);
  askAgainAt = $state<number | null>(null);
  code = $state('');
  codeNote = $state<string | null>(null);
  codeError = $state<CommandError | null>(null);
  email = $state('');
  recovering = $state(false);
  readonly waitLeft = $derived(this.askAgainAt === null ? 0 : (this.askAgainAt - this.now) / 1000);

  // The clock, and the keys read once signed in (dropped once not). Called
  // as the section is set up.
  follow(): void {
    $effect(() => {
      const clock = setInterval(() => (this.now = Date.now()), 1000);
      return () => clearInterval(clock);
    });
    $effect(() => {
      if (this.where === 'signedIn' && this.keysRead === 'idle') this.loadKeys();
      if (this.where !== 'signedIn') {
        this.keys = null;
        this.keysRead = 'idle';
      }
    });
  }

  private act<T>(name: string, work: () => Promise<T>, inline?: (e: CommandError) => boolean): Promise<T | undefined> {
    return this.calls.run(name, work, (e) => {
      const err = normalizeError(e);
      if (err.kind === 'command' && inline?.(err.error)) return;
      if (err.kind === 'command' && err.error.code === 'varu_signed_out') readAgain();
      else showError(err);
    });
  }

  private took(v: VaruAccountState | undefined): void {
    if (v) varuAccount.event(v);
  }

  readonly refresh = async (): Promise<void> => {
    this.refreshNote = '';
    const v = await this.act('refresh', () => call('varu_account_refresh'));
    this.took(v);
    if (v) this.refreshNote = v.apiDown ? t('varu.unreachable') : t('varu.refreshDone');
    if (v && !v.apiDown && this.keysRead === 'failed') this.loadKeys();
  };

  // Sign-in through the browser: up to 10 minutes, with a cancel.
  async signIn(change = false): Promise<void> {
    this.took(await this.act(change ? 'changeDiscord' : 'signIn', () => call(change ? 'varu_account_change_discord' : 'varu_account_sign_in')));
  }
  cancelSignIn(): void {
    call('varu_account_sign_in_cancel').catch(showError);
  }
  async signOut(): Promise<void> {
    this.took(await this.act('signOut', () => call('varu_account_sign_out')));
  }

  // Players.
  private readonly uuidInline = (e: CommandError): boolean => {
    if (e.code !== 'invalid_input') return false;
    this.playerError = e;
    return true;
  };
  async setMain(uuid: string): Promise<void> {
    this.playerError = null;
    this.took(await this.act('main', () => call('varu_account_set_main_player', { uuid }), this.uuidInline));
  }
  async unlink(uuid: string): Promise<void> {
    this.playerError = null;
    this.took(await this.act('unlink', () => call('varu_account_unlink', { uuid }), this.uuidInline));
  }
  async link(accountId: string): Promise<void> {
    this.picking = false;
    const linked = await this.act('link', () => call('varu_account_link', { accountId }));
    if (!linked) return;
    toast(t(linked.claimed ? 'varu.linkedClaimed' : 'varu.linked', { name: linked.username }));
    const v = await this.act('refresh', () => call('varu_account_get'));
    this.took(v);
    // The only linked player is the main one.
    const players = v?.profile?.players ?? [];
    if (v?.profile && players.length === 1 && !v.profile.account.mainPlayerUuid) await this.setMain(players[0].uuid);
  }
  async notifyClaims(on: boolean, el: HTMLInputElement): Promise<void> {
    const v = await this.act('notify', () => call('varu_account_set_notify_claims', { on }));
    this.took(v);
    el.checked = !!this.store.current?.profile?.account.notifyClaims;
  }

  readonly loadKeys = async (): Promise<void> => {
    if (this.keysRead === 'reading') return;
    this.keysRead = 'reading';
    try {
      this.keys = await call('varu_api_keys_list');
      this.keysRead = 'done';
    } catch (e) {
      const err = normalizeError(e);
      this.keysRead = 'failed';
      this.keysError = err.kind === 'command' ? errorText(err.error) : '';
      if (err.kind === 'command' && err.error.code === 'varu_signed_out') readAgain();
    }
  };
  readonly createKey = async (e: Event): Promise<void> => {
    e.preventDefault();
    this.keyError = null;
    const made = await this.act('createKey', () => call('varu_api_key_create', { name: this.keyName }), (err) => {
      if (err.code !== 'varu_key_name_invalid') return false;
      this.keyError = err;
      this.keyErrorAt = this.keyName;
      return true;
    });
    if (!made) return;
    this.fresh = made;
    this.keyName = '';
    const { key: _secret, ...listed } = made;
    this.keys = [...(this.keys ?? []), listed];
  };
  // The secret goes with the dialog: nothing keeps it afterwards.
  readonly closeFresh = (): void => {
    this.fresh = null;
  };
  async revoke(keyId: string): Promise<void> {
    this.revoking = null;
    const done = await this.act('revoke', async () => {
      await call('varu_api_key_revoke', { keyId });
      return true;
    });
    if (done) this.keys = (this.keys ?? []).filter((k) => k.id !== keyId);
  }

  // Codes by e-mail: deleting the account, and recovery.
  private readonly codeInline = (e: CommandError): boolean => {
    if (e.code !== 'varu_code_missing' && e.code !== 'varu_email_invalid') return false;
    this.codeError = e;
    return true;
  };
  private askedCode(o: CodeSent | undefined): void {
    if (!o) return;
    this.askAgainAt = waitUntil(o, Date.now());
    if (o.result === 'sent') this.sent = o;
  }
  readonly askDeleteCode = async (): Promise<void> => {
    this.codeError = null;
    this.askedCode(await this.act('deleteCode', () => call('varu_account_delete_code')));
  };
  readonly confirmDelete = async (e: Event): Promise<void> => {
    e.preventDefault();
    this.codeError = null;
    this.codeNote = null;
    const o = await this.act('delete', () => call('varu_account_delete', { code: this.code }), this.codeInline);
    if (!o) return;
    if (o.result === 'wrong_code') this.codeNote = wrongCodeText(o);
    else {
      varuAccount.event(o.state);
      this.resetCodes();
      toast(t('varu.deleted'));
    }
  };
  readonly startRecovery = async (e: Event): Promise<void> => {
    e.preventDefault();
    this.codeError = null;
    this.askedCode(await this.act('recoverStart', () => call('varu_account_recovery_start', { email: this.email }), this.codeInline));
  };
  readonly verifyRecovery = async (e: Event): Promise<void> => {
    e.preventDefault();
    this.codeError = null;
    this.codeNote = null;
    const o = await this.act('recoverVerify', () => call('varu_account_recovery_verify', { email: this.email, code: this.code }), this.codeInline);
    if (!o) return;
    if (o.result === 'wrong_code') this.codeNote = wrongCodeText(o);
    else {
      varuAccount.event(o.state);
      this.resetCodes();
    }
  };
  readonly resetCodes = (): void => {
    this.deleting = false;
    this.recovering = false;
    this.sent = null;
    this.askAgainAt = null;
    this.code = '';
    this.codeNote = null;
    this.codeError = null;
  };
}
