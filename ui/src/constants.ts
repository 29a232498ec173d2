import { IS_WINDOWS, ON_LINUX_DESKTOP } from './bridge';
import logo_url from './assets/logo-ui.png';

export { IS_WINDOWS, ON_LINUX_DESKTOP };

export type HotkeyKey = 'control' | 'shift' | 'capslock';
export type RecordingMode = 'hold' | 'toggle';
export type Theme = 'light' | 'dark' | 'system';

export interface AppSettings {
  hotkey_key: HotkeyKey;
  recording_mode: RecordingMode;
  auto_paste: boolean;
  theme: Theme;
  auto_start: boolean;
  audio_device_id: string | null;
  has_completed_onboarding?: boolean;
}

export const HOTKEY_LABELS: Readonly<Record<HotkeyKey, string>> = Object.freeze({
  control: 'Control',
  shift: 'Shift',
  capslock: 'Caps Lock',
});

/** The front end's own values of the six user settings; get_settings' reply is laid over them. */
export const SETTINGS_DEFAULTS: Readonly<AppSettings> = Object.freeze({
  hotkey_key: IS_WINDOWS ? 'capslock' : 'control',
  recording_mode: 'hold',
  auto_paste: true,
  theme: 'system',
  auto_start: false,
  audio_device_id: null,
});

export const UPGRADE_PRICES = Object.freeze({
  pro: Object.freeze({ monthly: '$9.99/mo', annual: '$99/yr' }),
  max: Object.freeze({ monthly: '$14.99/mo', annual: '$149/yr' }),
});

/** Path of the logo file as the build names it (assets/logo-ui-<hash>.png). */
export const LOGO_IMAGE: string = logo_url;

export const THEME_STORAGE_KEY = 'voice-assistant-theme';
export const HISTORY_STORAGE_KEY = 'voice-assistant-history';
export const UPDATE_DISMISSED_STORAGE_KEY = 'update_dismissed_version';

export const PAGE_KEYS = ['main', 'login', 'onboarding', 'settings', 'history', 'account'] as const;
export type PageKey = (typeof PAGE_KEYS)[number];

/** The maker's web sign-in page as the sign-in footer names it (host and path, no scheme). */
export const WEB_SIGN_IN_PAGE = 'zeruzavuz.ai/login';
