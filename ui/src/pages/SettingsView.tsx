import { useEffect, useId, useState, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { IS_WINDOWS, type AppSettings, type HotkeyKey, type RecordingMode, type Theme } from '../constants';
import { useSettings } from '../hooks';
import { useAppStore } from '../store';
import './SettingsView.css';

/** An input device as the audio system lists it; `id` is what audio_device_id stores. */
export interface AudioDevice {
  id: string;
  name: string;
  is_default: boolean;
}

type Option<V extends string> = readonly [value: V, label: string];

// Windows offers Caps Lock and both Ctrl keys; elsewhere Control and Shift.
const HOTKEY_OPTIONS: readonly Option<HotkeyKey>[] = IS_WINDOWS
  ? [
      ['capslock', 'Caps Lock'],
      ['control', 'Ctrl'],
    ]
  : [
      ['control', 'Control'],
      ['shift', 'Shift'],
    ];

const MODE_OPTIONS: readonly Option<RecordingMode>[] = [
  ['hold', 'Hold to record, release to stop'],
  ['toggle', 'Double-tap to start/stop'],
];

const THEME_OPTIONS: readonly Option<Theme>[] = [
  ['system', 'System'],
  ['light', 'Light'],
  ['dark', 'Dark'],
];

export const AUTO_PASTE_OFF_NOTE =
  'Auto-paste disabled — text is only shown here and saved to history; the clipboard is left alone.';
export const CTRL_TIP =
  'Hold Ctrl to dictate. Pressing another key while holding cancels the recording, so shortcuts like Ctrl+C work as usual.';

/** The drop-down entries of the input device: "System default" (the empty value, null) and then each device. */
export function device_options(devices: readonly AudioDevice[]): Option<string>[] {
  return [
    ['', 'System default'],
    ...devices.map((d): Option<string> => [d.id, d.is_default ? `${d.name} (default)` : d.name]),
  ];
}

/** A device list reply is used only when it is a list; anything else counts as no devices. */
function as_devices(reply: unknown): AudioDevice[] {
  if (!Array.isArray(reply)) return [];
  return reply.filter((d: unknown): d is AudioDevice => {
    const r = d as Partial<Record<keyof AudioDevice, unknown>> | null;
    return !!r && typeof r === 'object' && typeof r.id === 'string' && typeof r.name === 'string';
  });
}

export function SettingsView() {
  const { settings, isLoading, error, loaded, updateSettings } = useSettings();
  const session = useAppStore((s) => s.session);
  const setPage = useAppStore((s) => s.setPage);
  const setTheme = useAppStore((s) => s.setTheme);
  const [devices, setDevices] = useState<AudioDevice[]>([]);

  useEffect(() => {
    let alive = true;
    invoke<unknown>('get_audio_devices', {}).then(
      (reply) => {
        if (alive) setDevices(as_devices(reply));
      },
      () => {
        // Only "System default" is offered.
      },
    );
    return () => {
      alive = false;
    };
  }, []);

  // A copy that never loaded stays read-only: saving it would write defaults over the user's file.
  const disabled = isLoading || !loaded;
  const change = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => {
    void updateSettings({ ...settings, [key]: value });
  };

  const email = session.state === 'signed_in' ? session.user?.email : '';
  const status = !loaded && !isLoading && error ? `Could not load settings: ${error}` : error ? `Save failed: ${error}` : null;

  return (
    <div className="page-frame settings-page" data-page="settings">
      <div className="settings-header">
        <h1 className="page-title">Settings</h1>
        <button type="button" className="btn-outline-sm settings-back" onClick={() => setPage('main')}>
          Back
        </button>
      </div>

      <div className="settings-body">
        <div className="settings-content">
          <Section title="Account">
            <button type="button" className="settings-account" onClick={() => setPage('account')}>
              <span className="settings-account-who">
                Signed in as <span data-testid="account-email">{email}</span>
              </span>
              <span className="settings-account-manage">Manage →</span>
            </button>
          </Section>

          <Section title="Microphone">
            <SelectRow
              label="Input device"
              value={settings.audio_device_id ?? ''}
              options={device_options(devices)}
              disabled={disabled}
              onChange={(v) => change('audio_device_id', v === '' ? null : v)}
            />
          </Section>

          <Section title="Text Output">
            <CheckRow
              label="Auto-paste after recognition"
              checked={settings.auto_paste}
              disabled={disabled}
              onChange={(v) => change('auto_paste', v)}
            />
            {!settings.auto_paste && <p className="settings-note">{AUTO_PASTE_OFF_NOTE}</p>}
          </Section>

          <Section title="Hotkey">
            <SelectRow
              label="Trigger key"
              extra={IS_WINDOWS && settings.hotkey_key === 'control' ? <CtrlInfo /> : null}
              value={settings.hotkey_key}
              options={HOTKEY_OPTIONS}
              disabled={disabled}
              onChange={(v) => change('hotkey_key', v as HotkeyKey)}
            />
            <SelectRow
              label="Recording mode"
              value={settings.recording_mode}
              options={MODE_OPTIONS}
              disabled={disabled}
              onChange={(v) => change('recording_mode', v as RecordingMode)}
            />
          </Section>

          <Section title="Appearance & Behavior">
            <SelectRow
              label="Theme"
              value={settings.theme}
              options={THEME_OPTIONS}
              disabled={disabled}
              onChange={(v) => {
                change('theme', v as Theme);
                // The window follows at once, whether or not the file write succeeds.
                setTheme(v as Theme);
              }}
            />
            <CheckRow
              label="Launch at login"
              checked={settings.auto_start}
              disabled={disabled}
              onChange={(v) => change('auto_start', v)}
            />
          </Section>
        </div>
      </div>

      {status && (
        <p className="settings-status" role="status">
          {status}
        </p>
      )}
    </div>
  );
}

function Section(props: { title: string; children: ReactNode }) {
  return (
    <section className="settings-section">
      <h2 className="section-heading settings-heading">{props.title}</h2>
      <div className="settings-rows">{props.children}</div>
    </section>
  );
}

function SelectRow(props: {
  label: string;
  value: string;
  options: readonly Option<string>[];
  disabled: boolean;
  extra?: ReactNode;
  onChange(value: string): void;
}) {
  const id = useId();
  return (
    // The row is the select's label; the select is named by the text alone, so an info button in the row
    // does not become part of its name.
    <label className="settings-row" htmlFor={id}>
      <span className="settings-label">
        <span id={`${id}-name`}>{props.label}</span>
        {props.extra}
      </span>
      <select
        id={id}
        aria-labelledby={`${id}-name`}
        className="settings-select"
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.value)}
      >
        {props.options.map(([value, label]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
    </label>
  );
}

function CheckRow(props: { label: string; checked: boolean; disabled: boolean; onChange(value: boolean): void }) {
  return (
    <label className="settings-row">
      <span className="settings-label">{props.label}</span>
      <input
        type="checkbox"
        className="settings-check"
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.checked)}
      />
    </label>
  );
}

/** The "i" beside the trigger key while Ctrl is chosen; its tooltip shows on hover or keyboard focus. */
function CtrlInfo() {
  const tip = useId();
  return (
    <span className="settings-info">
      <button
        type="button"
        className="settings-info-button"
        aria-label="About using Ctrl as the trigger key"
        aria-describedby={tip}
      >
        i
      </button>
      <span id={tip} role="tooltip" className="settings-tooltip backdrop-blur shadow-lg outline-1">
        {CTRL_TIP}
      </span>
    </span>
  );
}
